/*
 * Reads a copy of a program for this machine with the native ElfW structures and edits strings in
 * it: the PT_INTERP segment's path, a DT_NEEDED name in .dynstr, and a version name in
 * .gnu.version_r together with its hash. Sections are found by name through the section-name
 * string table. Each edit overwrites bytes in place, so no offset in the file moves. When nothing
 * matches, a gtest failure is recorded and the program is returned unchanged.
 */
#include "elf_edit.hpp"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <optional>

namespace updates_test {

namespace {

// A program for this machine, read with the native structures.
template <typename T>
T read_at(const std::string& file, std::size_t offset)
{
    // A structure reaching past the end yields a zeroed value after the failure is recorded, so
    // the caller goes on with zeros rather than reading outside the string.
    T value{};
    if (offset + sizeof value <= file.size()) std::memcpy(&value, file.data() + offset, sizeof value);
    else ADD_FAILURE() << "the program ends inside a structure at " << offset;
    return value;
}

template <typename T>
void write_at(std::string& file, std::size_t offset, const T& value)
{
    // The caller must keep offset plus the structure's size within the file.
    std::memcpy(file.data() + offset, &value, sizeof value);
}

// The section header named `name`, if the program has one.
std::optional<ElfW(Shdr)> section(const std::string& program, const std::string& name)
{
    const auto header = read_at<ElfW(Ehdr)>(program, 0);
    // e_shstrndx is the index of the section holding section names; each sh_name is an offset into
    // it.
    const auto names = read_at<ElfW(Shdr)>(program, header.e_shoff + header.e_shstrndx * sizeof(ElfW(Shdr)));
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const auto candidate = read_at<ElfW(Shdr)>(program, header.e_shoff + i * sizeof(ElfW(Shdr)));
        // Comparing size + 1 bytes includes the terminating NUL, so a name that only starts with
        // `name` does not match.
        if (program.compare(names.sh_offset + candidate.sh_name, name.size() + 1, name.c_str(), name.size() + 1) == 0)
            return candidate;
    }
    return std::nullopt;
}

// Rewrites the NUL-terminated string at `offset`, which must read `from`, as `to`.
void rewrite(std::string& program, std::size_t offset, std::size_t room, const std::string& from, const std::string& to)
{
    ASSERT_LE(to.size(), from.size());
    ASSERT_LE(from.size() + 1, room);
    ASSERT_EQ(program.compare(offset, from.size() + 1, from.c_str(), from.size() + 1), 0);
    // Replaces from.size() bytes and keeps from's own NUL: "GLIBC_2.34" to "GLIBC_2.9" leaves
    // "GLIBC_2.9" followed by two NULs, the file's length unchanged.
    program.replace(offset, from.size(), to + std::string(from.size() - to.size(), '\0'));
}

// The hash of a version name, as the ELF format defines it for the version sections.
ElfW(Word) elf_hash(const std::string& name)
{
    // For "a" (0x61): hash becomes 0x61, nothing lies in the top four bits, so the result is 0x61;
    // at each step those top bits are folded back in and cleared, keeping the hash within 28 bits.
    ElfW(Word) hash = 0;
    for (unsigned char c : name) {
        hash = (hash << 4) + c;
        const ElfW(Word) high = hash & 0xf0000000;
        if (high) hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

}  // namespace

std::string interpreter_of(const std::string& program)
{
    const auto header = read_at<ElfW(Ehdr)>(program, 0);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const auto segment = read_at<ElfW(Phdr)>(program, header.e_phoff + i * sizeof(ElfW(Phdr)));
        if (segment.p_type == PT_INTERP) return std::string(program.c_str() + segment.p_offset);
    }
    ADD_FAILURE() << "the program names no program interpreter";
    return {};
}

std::string with_interpreter(std::string program, const std::string& interpreter)
{
    const auto header = read_at<ElfW(Ehdr)>(program, 0);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        const auto segment = read_at<ElfW(Phdr)>(program, header.e_phoff + i * sizeof(ElfW(Phdr)));
        if (segment.p_type != PT_INTERP) continue;
        const std::string old(program.c_str() + segment.p_offset);
        // p_filesz counts the path's NUL, so the new path must be strictly shorter; the whole
        // segment is rewritten, padded with NULs to its size.
        EXPECT_LT(interpreter.size(), segment.p_filesz) << interpreter << " does not fit in place of " << old;
        program.replace(segment.p_offset, segment.p_filesz, interpreter + std::string(segment.p_filesz - interpreter.size(), '\0'));
        return program;
    }
    ADD_FAILURE() << "the program names no program interpreter";
    return program;
}

std::string with_needed_library(std::string program, const std::string& from, const std::string& to)
{
    const auto dynamic = section(program, ".dynamic");
    const auto strings = section(program, ".dynstr");
    if (!dynamic || !strings) {
        ADD_FAILURE() << "the program has no dynamic section";
        return program;
    }
    // Walks whole entries to the end of .dynamic, stopping earlier at the DT_NULL that ends the
    // list.
    for (std::size_t at = dynamic->sh_offset; at + sizeof(ElfW(Dyn)) <= dynamic->sh_offset + dynamic->sh_size;
         at += sizeof(ElfW(Dyn))) {
        const auto entry = read_at<ElfW(Dyn)>(program, at);
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag != DT_NEEDED) continue;
        const std::size_t name = strings->sh_offset + entry.d_un.d_val;
        if (program.compare(name, from.size() + 1, from.c_str(), from.size() + 1) != 0) continue;
        // The room is what is left of .dynstr from the name's offset.
        rewrite(program, name, strings->sh_size - entry.d_un.d_val, from, to);
        return program;
    }
    ADD_FAILURE() << "the program does not need " << from;
    return program;
}

std::string with_needed_version(std::string program, const std::string& from, const std::string& to)
{
    const auto needs = section(program, ".gnu.version_r");
    const auto strings = section(program, ".dynstr");
    if (!needs || !strings) {
        ADD_FAILURE() << "the program has no version requirements";
        return program;
    }
    std::size_t file_at = needs->sh_offset;
    // sh_info counts the Verneed records; vn_aux and vn_next are offsets from the current record,
    // and vna_next from the current Vernaux.
    for (std::size_t file = 0; file < needs->sh_info; ++file) {
        const auto need = read_at<ElfW(Verneed)>(program, file_at);
        std::size_t version_at = file_at + need.vn_aux;
        for (std::size_t version = 0; version < need.vn_cnt; ++version) {
            auto aux = read_at<ElfW(Vernaux)>(program, version_at);
            const std::size_t name = strings->sh_offset + aux.vna_name;
            if (program.compare(name, from.size() + 1, from.c_str(), from.size() + 1) == 0) {
                rewrite(program, name, strings->sh_size - aux.vna_name, from, to);
                aux.vna_hash = elf_hash(to);
                // The changed Vernaux, with its new hash, is written back over the old one.
                write_at(program, version_at, aux);
                return program;
            }
            version_at += aux.vna_next;
        }
        file_at += need.vn_next;
    }
    ADD_FAILURE() << "the program asks for no version " << from;
    return program;
}

}  // namespace updates_test
