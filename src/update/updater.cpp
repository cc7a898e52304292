#include "update/updater.hpp"

#include "base/json_reader.hpp"
#include "update/fetch.hpp"
#include "update/install.hpp"

namespace update {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds download_idle_timeout = 30s;
constexpr std::size_t manifest_limit = 1024 * 1024;

bool send_event(shell::Channel& channel, const json::Json& event)
{
    std::string text = json::write(event);
    return channel.send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

Result<std::optional<AnnouncedUpdate>> check_for_update(const UpdaterSettings& settings, std::chrono::milliseconds timeout)
{
    std::string errors;
    for (const auto& endpoint : settings.endpoints) {
        auto text = fetch_text(endpoint, timeout, manifest_limit);
        if (!text) {
            errors += (errors.empty() ? "" : "; ") + text.error().text;
            continue;
        }
        return read_manifest(*text, settings.current, platform_key());
    }
    return fail(errors);
}

Result<void> download_and_install(const UpdaterSettings& settings, const AnnouncedUpdate& update, shell::Channel& progress)
{
    auto signature = minisign::read_signature(update.signature);
    if (!signature) return fail("the update's signature could not be read: " + signature.error().text);
    minisign::Verifier verifier(*settings.key, std::move(*signature));
    if (settings.program.empty()) return fail("the program's own file cannot be found");
    auto package = TRY(PackageFile::create(settings.program));
    auto page_gone = [] { return fail("the page stopped following the download"); };

    DownloadSink sink;
    sink.started = [&](std::optional<std::uint64_t> length) -> Result<void> {
        json::Json data = json::Json::object();
        if (length) data["contentLength"] = *length;
        if (!send_event(progress, json::Json{{"event", "Started"}, {"data", data}})) return page_gone();
        return {};
    };
    sink.chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        verifier.update(chunk);
        TRY(package.append(chunk));
        if (!send_event(progress, json::Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}}))
            return page_gone();
        return {};
    };
    TRY(download(update.url, sink, download_idle_timeout));
    if (!send_event(progress, json::Json{{"event", "Finished"}})) return page_gone();

    auto verified = verifier.finish();
    if (!verified) return fail("the update is not signed by the publisher: " + verified.error().text);
    return package.install();
}

}  // namespace update
