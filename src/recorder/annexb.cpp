/*
 * Splits an Annex-B byte stream into NAL unit views and picks the parameter sets out of them.
 * extract_parameter_sets scans the units that split_annexb_nals yields, and
 * key_frame_configuration tries it on the configuration payload first, then on the key frame.
 */
#include "recorder/annexb.hpp"

#include <iterator>
#include <optional>

namespace recorder {

std::vector<std::span<const std::uint8_t>> split_annexb_nals(std::span<const std::uint8_t> buffer)
{
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t length = buffer.size();
    auto keep = [&](std::size_t begin, std::size_t end) {
        if (end > begin) units.push_back(buffer.subspan(begin, end - begin));
    };
    // Below 3 bytes no start code fits, so a non-empty buffer is returned whole.
    if (length < 3) {
        keep(0, length);
        return units;
    }
    std::optional<std::size_t> open;  // where the current unit begins
    std::size_t i = 0;
    // Stopping at i + 2 < length keeps buffer[i + 2] in range.
    while (i + 2 < length) {
        if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
            if (open) {
                // Trailing zeros are trimmed because a 4-byte start code leaves its first zero on
                // the previous unit: "AA 00 00 00 01 BB" gives "AA" and "BB". A unit of only zeros
                // trims to empty and keep drops it.
                std::size_t end = i;
                while (end > *open && buffer[end - 1] == 0) --end;
                keep(*open, end);
            }
            open = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    // Without any start code open is empty, so the whole buffer is one unit; this last unit is not
    // trimmed.
    keep(open.value_or(0), length);
    return units;
}

Result<ParameterSets> extract_parameter_sets(std::span<const std::uint8_t> config)
{
    std::optional<std::span<const std::uint8_t>> sps;
    std::optional<std::span<const std::uint8_t>> pps;
    for (auto unit : split_annexb_nals(config)) {
        // keep never stores an empty unit, so nal_type can read unit[0].
        if (!sps && nal_type(unit) == nal_type_sps) sps = unit;
        if (!pps && nal_type(unit) == nal_type_pps) pps = unit;
    }
    // build_avcc reads SPS bytes 1 to 3, hence at least 4 bytes.
    if (!sps || sps->size() < 4 || !pps) return fail(no_parameter_sets_text);
    return ParameterSets{{sps->begin(), sps->end()}, {pps->begin(), pps->end()}};
}

std::vector<std::uint8_t> key_frame_configuration(std::span<const std::uint8_t> latest_config,
                                                  std::span<const std::uint8_t> key_frame,
                                                  std::span<const std::uint8_t> known)
{
    std::vector<std::uint8_t> config(latest_config.begin(), latest_config.end());
    if (extract_parameter_sets(latest_config)) return config;
    auto in_band = extract_parameter_sets(key_frame);
    if (!in_band) return known.empty() ? config : std::vector<std::uint8_t>(known.begin(), known.end());
    // Four-byte start codes separate the rebuilt SPS and PPS.
    static constexpr std::uint8_t start_code[] = {0, 0, 0, 1};
    config.clear();
    for (const auto& unit : {in_band->sps, in_band->pps}) {
        config.insert(config.end(), std::begin(start_code), std::end(start_code));
        config.insert(config.end(), unit.begin(), unit.end());
    }
    return config;
}

}  // namespace recorder
