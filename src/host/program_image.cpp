/*
 * Walks an ELF file's section headers and scans each RELA table for the one relocation type that
 * means a copy. The answer leans one way: every doubt ends in true, and false needs all the tables
 * read through without a match. The caller in the loader turns deep binding on only for false.
 */
#include "host/program_image.hpp"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace tolva::host {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t this_machine = EM_X86_64;
constexpr std::uint32_t copy_relocation = R_X86_64_COPY;
#elif defined(__aarch64__)
constexpr std::uint16_t this_machine = EM_AARCH64;
constexpr std::uint32_t copy_relocation = R_AARCH64_COPY;
#endif

// A failed seek leaves the stream failed, so the read gets nothing and the count falls short; one
// comparison covers both.
bool read_at(std::ifstream &file, std::uint64_t offset, void *into, std::uint64_t size) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char *>(into), static_cast<std::streamsize>(size));
  return static_cast<std::uint64_t>(file.gcount()) == size;
}

} // namespace

bool has_copy_relocations(const std::filesystem::path &path) {
#if defined(__x86_64__) || defined(__aarch64__)
  std::error_code ec;
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (ec || !file || !read_at(file, 0, &header, sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != this_machine ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0) {
    return true;
  }
  // The count is a 16-bit field, so even a corrupt header asks for at most 65535 entries of 64
  // bytes, about 4 MiB.
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!read_at(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
    return true;
  }
  // A linked program's relocation sections are the dynamic linker's: the
  // whole program's (.rela.dyn) and the lazy calls' (.rela.plt).
  std::vector<Elf64_Rela> entries;
  for (const Elf64_Shdr &section : sections) {
    if (section.sh_type == SHT_REL) {
      return true; // not this machine's kind: unread, so unknown
    }
    if (section.sh_type != SHT_RELA) {
      continue;
    }
    // Checked before the resize, so a corrupt size cannot demand a huge allocation. An entry is 24
    // bytes: 48 gives two entries, 50 is refused.
    if (section.sh_entsize != sizeof(Elf64_Rela) || section.sh_size % sizeof(Elf64_Rela) != 0 ||
        section.sh_size > file_size) {
      return true;
    }
    entries.resize(section.sh_size / sizeof(Elf64_Rela));
    if (!read_at(file, section.sh_offset, entries.data(), section.sh_size)) {
      return true;
    }
    for (const Elf64_Rela &entry : entries) {
      if (ELF64_R_TYPE(entry.r_info) == copy_relocation) {
        return true;
      }
    }
  }
  return false;
#else
  (void)path;
  return true;
#endif
}

} // namespace tolva::host
