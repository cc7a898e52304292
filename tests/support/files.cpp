/*
 * Reads a whole file through its stream buffer; a file that cannot be opened yields an empty
 * string.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace test_support {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace test_support
