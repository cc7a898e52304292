#pragma once
// H.264 in Annex-B form (NAL units behind 00 00 01 start codes), as the phone sends it. Pure functions.

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace recorder {

inline constexpr std::uint8_t nal_type_sps = 7;
inline constexpr std::uint8_t nal_type_pps = 8;
inline constexpr std::uint8_t nal_type_access_unit_delimiter = 9;

inline constexpr const char* no_parameter_sets_text = "the video stream has no SPS/PPS";

// The NAL units of a buffer, as views into it, in order, none empty. Bytes before the first start code
// are dropped; a unit ends at the next start code, less its trailing zero bytes (the last unit keeps
// its trailing zeros). A buffer without any start code, or shorter than 3 bytes, is one unit.
std::vector<std::span<const std::uint8_t>> split_annexb_nals(std::span<const std::uint8_t> buffer);

inline std::uint8_t nal_type(std::span<const std::uint8_t> unit)
{
    return unit[0] & 0x1F;
}

struct ParameterSets {
    std::vector<std::uint8_t> sps;  // at least 4 bytes
    std::vector<std::uint8_t> pps;  // not empty
};

// The first SPS and the first PPS of a configuration payload, without start codes; the error
// no_parameter_sets_text when there is no PPS, or no SPS of at least 4 bytes.
Result<ParameterSets> extract_parameter_sets(std::span<const std::uint8_t> config);

// The configuration a key frame decodes with: the latest configuration packet's payload when it holds
// the parameter sets, else the SPS and PPS that the key frame carries itself (as 00 00 00 01 SPS
// 00 00 00 01 PPS), else `known` (the configuration of the file being written) when it is not empty,
// else the latest configuration unchanged (which then lacks them).
std::vector<std::uint8_t> key_frame_configuration(std::span<const std::uint8_t> latest_config,
                                                  std::span<const std::uint8_t> key_frame,
                                                  std::span<const std::uint8_t> known = {});

}  // namespace recorder
