/*
 * Decompresses one complete Brotli stream into memory, growing the output buffer until the decoder
 * reports that the stream has ended.
 */
#include "shell/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace shell {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!decoder) return fail("out of memory");
    // The first guess is four times the input plus 4096 bytes; 1000 compressed bytes give 8096.
    std::vector<std::uint8_t> out(compressed.size() * 4 + 4096);
    std::size_t in_left = compressed.size();
    const std::uint8_t* in = compressed.data();
    std::size_t produced = 0;
    for (;;) {
        std::size_t out_left = out.size() - produced;
        std::uint8_t* next_out = out.data() + produced;
        auto state = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
        // The decoder reports how much space is left, so the bytes written so far are the buffer
        // size minus that.
        produced = out.size() - out_left;
        if (state == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // Doubling may reallocate, so next_out is worked out again at the top of the loop. The
            // decoder keeps its position between calls.
            out.resize(out.size() * 2);
            continue;
        }
        // The whole input was given at once, so needing more input means the stream is truncated
        // and counts as damaged, like any other error.
        return fail("the stored page file is damaged");
    }
    out.resize(produced);
    return out;
}

}  // namespace shell
