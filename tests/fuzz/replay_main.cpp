// The main of a fuzz target built with the regular compiler: feeds inputs to LLVMFuzzerTestOneInput, as
// libFuzzer would, without libFuzzer. A target fails by aborting, so a failing input ends the run with
// its name printed last.
//
//   <target>_replay PATH...                    every file named, and every file in each folder named
//   <target>_replay --mutate=N [--seed=S] PATH...
//                                              then N inputs made by random mutations of those files
//                                              (a blind local search, not a guided fuzzer). Each input is
//                                              written to ./mutation-input before it runs, so a crash
//                                              leaves it behind.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void run(const Bytes& input)
{
    // A copy of exactly the input's size, so that a read past its end is a read past an allocation.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(input.size(), 1)));
    std::copy(input.begin(), input.end(), copy);
    LLVMFuzzerTestOneInput(copy, input.size());
    std::free(copy);
}

// One random change: flip bits, set a byte to an edge value, insert or erase a run, copy a run within
// the input, or splice in a run of another input.
void mutate(Bytes& input, const std::vector<Bytes>& corpus, std::mt19937_64& random)
{
    auto below = [&random](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    constexpr std::uint8_t edges[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '"', '{', '[', '0', '-'};
    switch (below(6)) {
    case 0:
        if (!input.empty()) input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
    case 1:
        if (!input.empty()) input[below(input.size())] = edges[below(std::size(edges))];
        break;
    case 2: {
        std::size_t at = below(input.size() + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), below(16) + 1, static_cast<std::uint8_t>(below(256)));
        break;
    }
    case 3:
        if (!input.empty()) {
            std::size_t at = below(input.size());
            std::size_t count = std::min(input.size() - at, below(16) + 1);
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        break;
    case 4:
        if (!input.empty()) {
            std::size_t from = below(input.size());
            std::size_t count = std::min(input.size() - from, below(32) + 1);
            Bytes run(input.begin() + static_cast<std::ptrdiff_t>(from), input.begin() + static_cast<std::ptrdiff_t>(from + count));
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)), run.begin(), run.end());
        }
        break;
    default: {
        const Bytes& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        std::size_t from = below(other.size());
        std::size_t count = std::min(other.size() - from, below(64) + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                     other.begin() + static_cast<std::ptrdiff_t>(from), other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
    }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    unsigned long long mutations = 0;
    std::uint64_t seed = 1;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--mutate=")) {
            mutations = std::strtoull(argv[i] + 9, nullptr, 10);
        } else if (argument.starts_with("--seed=")) {
            seed = std::strtoull(argv[i] + 7, nullptr, 10);
        } else if (fs::is_directory(argument)) {
            for (const auto& entry : fs::directory_iterator(argument))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(argument);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no inputs: name corpus files or folders\n");
        return 2;
    }

    std::vector<Bytes> corpus;
    for (const auto& file : files) {
        std::fprintf(stderr, "%s\n", file.c_str());
        corpus.push_back(read_file(file));
        run(corpus.back());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", corpus.size());

    std::mt19937_64 random(seed);
    for (unsigned long long done = 0; done < mutations; ++done) {
        Bytes input = corpus[random() % corpus.size()];
        for (std::uint64_t count = 1 + random() % 8; count > 0; --count) mutate(input, corpus, random);
        if (input.size() > 1 << 20) input.resize(1 << 20);
        std::ofstream("mutation-input", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        run(input);
        if (random() % 16 == 0) corpus.push_back(std::move(input));  // later mutations build on earlier ones
    }
    if (mutations) std::fprintf(stderr, "ran %llu mutated inputs (seed %llu)\n", mutations, static_cast<unsigned long long>(seed));
    return 0;
}
