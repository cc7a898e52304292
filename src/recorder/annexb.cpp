#include "recorder/annexb.hpp"

#include <optional>

namespace recorder {

std::vector<std::span<const std::uint8_t>> split_annexb_nals(std::span<const std::uint8_t> buffer)
{
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t length = buffer.size();
    auto keep = [&](std::size_t begin, std::size_t end) {
        if (end > begin) units.push_back(buffer.subspan(begin, end - begin));
    };
    if (length < 3) {
        keep(0, length);
        return units;
    }
    std::optional<std::size_t> open;  // where the current unit begins
    std::size_t i = 0;
    while (i + 2 < length) {
        if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
            if (open) {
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
    keep(open.value_or(0), length);
    return units;
}

Result<ParameterSets> extract_parameter_sets(std::span<const std::uint8_t> config)
{
    std::optional<std::span<const std::uint8_t>> sps;
    std::optional<std::span<const std::uint8_t>> pps;
    for (auto unit : split_annexb_nals(config)) {
        if (!sps && nal_type(unit) == nal_type_sps) sps = unit;
        if (!pps && nal_type(unit) == nal_type_pps) pps = unit;
    }
    if (!sps || sps->size() < 4 || !pps) return fail(no_parameter_sets_text);
    return ParameterSets{{sps->begin(), sps->end()}, {pps->begin(), pps->end()}};
}

}  // namespace recorder
