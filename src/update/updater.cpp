/*
 * Carries out the two updater operations on the calling thread. check_for_update fetches the
 * manifest from the first endpoint that answers and lets read_manifest decide whether a newer
 * release exists for this platform. download_and_install first checks the signature text against
 * the announced release. It then streams the package into a PackageFile while reporting each step
 * as JSON text on the page's channel, verifies the signature over the finished file, and installs
 * it only after that.
 */
#include "update/updater.hpp"

#include "base/json_reader.hpp"
#include "update/fetch.hpp"
#include "update/install.hpp"

#include <glib.h>

namespace update {

using namespace std::chrono_literals;

namespace {

// Largest manifest body that fetch_text is asked to accept: 1024 × 1024 = 1,048,576 bytes.
constexpr std::size_t manifest_limit = 1024 * 1024;
// Bytes of a trusted comment that are quoted in an error message; see cut.
constexpr std::size_t quoted_comment_limit = 200;

// Serialises the event and sends it as bytes; false means the channel did not take it, which the
// callers treat as the page no longer following.
bool send_event(shell::Channel& channel, const json::Json& event)
{
    std::string text = json::write(event);
    return channel.send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The package's file name: the last part of its address's path, percent-decoded (some hosts want "%2B"
// for the "+" of build metadata); as it stands when it does not decode to a file name.
std::string package_name(std::string_view url)
{
    // Query and fragment are dropped first, so ".../pkg%2B1.tar?sig=x" yields "pkg%2B1.tar"; with
    // no slash, rfind gives npos and npos + 1 wraps to 0, keeping the whole text.
    url = url.substr(0, url.find_first_of("?#"));
    const std::string name(url.substr(url.rfind('/') + 1));
    // GLib answers null on a malformed escape or on one that decodes to a slash, which would not
    // be a single file name; in that case the undecoded name is returned.
    char* decoded = g_uri_unescape_string(name.c_str(), "/");
    if (!decoded) return name;
    std::string text = decoded;
    g_free(decoded);
    return text;
}

std::string cut(const std::string& text)
{
    // A 250-byte comment is quoted as its first 200 bytes followed by an ellipsis; 200 bytes or
    // fewer are quoted whole.
    return text.size() <= quoted_comment_limit ? text : text.substr(0, quoted_comment_limit) + "…";
}

// Reads the update's signature and checks all of it that does not need the package: the signer, and
// that its signed trusted comment names this very release.
Result<minisign::Signature> check_signature_text(const UpdaterSettings& settings, const AnnouncedUpdate& update)
{
    auto signature = minisign::read_signature(update.signature);
    if (!signature) return fail("the update's signature could not be read: " + signature.error().text);
    auto signer = minisign::verify_signer(*settings.key, *signature);
    if (!signer) return fail("the update is not signed by the publisher: " + signer.error().text);
    // The comparison is byte for byte, so a version, platform key or file name that differs in any
    // character rejects the update before anything is downloaded.
    const std::string expected = "velacast " + update.version + " " + platform_key() + " file:" + package_name(update.url);
    if (signature->trusted_comment != expected)
        return fail("the update's signature is for another release: it names `" + cut(signature->trusted_comment) +
                    "`, not `" + cut(expected) + "`");
    return signature;
}

}  // namespace

Result<std::optional<AnnouncedUpdate>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout)
{
    std::string errors;
    // Endpoints are tried in order, and only a failed fetch moves on: a fetched manifest decides
    // even when it cannot be read. With no endpoints the result is a failure with an empty
    // message.
    for (const auto& endpoint : settings.endpoints) {
        auto text = fetch_text(endpoint, timeout, manifest_limit);
        if (!text) {
            // Each failed endpoint's error is appended after "; ", so the final failure lists
            // every one of them.
            errors += (errors.empty() ? "" : "; ") + text.error().text;
            continue;
        }
        return read_manifest(*text, settings.current, platform_key());
    }
    return fail(errors);
}

Result<void> download_and_install(const UpdaterSettings& settings, const AnnouncedUpdate& update, shell::Channel& progress)
{
    // The signature text is checked before the package file is created, so a wrong release is
    // refused without touching the disk.
    auto signature = TRY(check_signature_text(settings, update));
    if (settings.program.empty()) return fail("the program's own file cannot be found");
    auto package = TRY(PackageFile::create(settings.program));
    // Failure used by both callbacks whenever a progress event cannot be sent.
    auto page_gone = [] { return fail("the page stopped following the download"); };

    DownloadSink sink;
    sink.started = [&](std::optional<std::uint64_t> length) -> Result<void> {
        json::Json data = json::Json::object();
        if (length) data["contentLength"] = *length;
        if (!send_event(progress, json::Json{{"event", "Started"}, {"data", data}})) return page_gone();
        return {};
    };
    sink.chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        // Each chunk is written to the package before it is reported, and a write failure is
        // returned to the download.
        TRY(package.append(chunk));
        if (!send_event(progress, json::Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}}))
            return page_gone();
        return {};
    };
    TRY(download(update.url, sink, settings.download));
    if (!send_event(progress, json::Json{{"event", "Finished"}})) return page_gone();

    // Verification runs over the file on disk through its descriptor after the download completes,
    // so install is reached only for the bytes that were signed.
    auto verified = minisign::verify_file(*settings.key, signature, package.descriptor());
    if (!verified) return fail("the update is not signed by the publisher: " + verified.error().text);
    return package.install();
}

}  // namespace update
