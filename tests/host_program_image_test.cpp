#include "host/program_image.hpp"
#include "support/build_paths.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <string>
#include <vector>

// Read directly from code compiled for an executable (not position-independent
// code), so that this program keeps a copy of it.
extern char **environ;

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// A linked program's file as far as the reader looks at it: the ELF header,
// one relocation section with the given types, and the section table.
struct Image {
  std::vector<std::uint32_t> relocations{R_X86_64_RELATIVE, R_X86_64_GLOB_DAT};
  std::uint16_t machine = EM_X86_64;
  std::uint32_t section_type = SHT_RELA;
  std::uint64_t stated_size = 0; // 0: the relocations' own size
  std::size_t cut_to = 0;        // 0: the whole file
};

std::string bytes_of(const Image &image) {
  std::string out(sizeof(Elf64_Ehdr), '\0');
  const std::size_t relocations_at = out.size();
  for (std::uint32_t type : image.relocations) {
    Elf64_Rela entry{};
    entry.r_info = ELF64_R_INFO(1, type);
    out.append(reinterpret_cast<const char *>(&entry), sizeof entry);
  }
  const std::size_t sections_at = out.size();
  Elf64_Shdr sections[2]{};
  sections[1].sh_type = image.section_type;
  sections[1].sh_offset = relocations_at;
  sections[1].sh_size =
      image.stated_size ? image.stated_size : image.relocations.size() * sizeof(Elf64_Rela);
  sections[1].sh_entsize = sizeof(Elf64_Rela);
  out.append(reinterpret_cast<const char *>(sections), sizeof sections);

  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = image.machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shoff = sections_at;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = 2;
  std::memcpy(out.data(), &header, sizeof header);
  if (image.cut_to) {
    out.resize(image.cut_to);
  }
  return out;
}

class ProgramImageTest : public BaseTest {};

TEST_F(ProgramImageTest, FindsACopyRelocationAndCountsWhatItCannotReadAsOne) {
  struct Case {
    const char *name;
    Image image;
    bool copies;
  };
  const Case cases[] = {
      {"relocations without a copy", {}, false},
      {"a copy among them", {.relocations = {R_X86_64_RELATIVE, R_X86_64_COPY}}, true},
      {"no relocations at all", {.relocations = {}}, false},
      {"another machine's program", {.machine = EM_AARCH64}, true},
      {"relocations of a kind not read", {.section_type = SHT_REL}, true},
      {"a section larger than the file", {.stated_size = 1u << 30}, true},
      {"cut off inside the section table",
       {.cut_to = sizeof(Elf64_Ehdr) + (2 * sizeof(Elf64_Rela)) + 10},
       true},
      {"cut off inside the header", {.cut_to = 20}, true},
  };
  for (const Case &c : cases) {
    fs::path file = temp() / "program";
    write_file(file, bytes_of(c.image));
    EXPECT_EQ(host::has_copy_relocations(file), c.copies) << c.name;
  }
  write_file(temp() / "text", "#!/bin/sh\nexit 0\n");
  EXPECT_TRUE(host::has_copy_relocations(temp() / "text"));
  EXPECT_TRUE(host::has_copy_relocations(temp() / "missing"));
}

// The desktop shell's loader binds the GTK stack deeply only into a program
// that keeps no copies of libraries' data: the launcher is built so; this test
// program, which reads `environ` itself, is not.
TEST_F(ProgramImageTest, TheLauncherKeepsNoCopiesOfLibraryDataAndThisProgramDoes) {
  EXPECT_FALSE(host::has_copy_relocations(test::launcher_exe));
  ASSERT_NE(environ, nullptr);
  EXPECT_TRUE(host::has_copy_relocations("/proc/self/exe"));
}

} // namespace
} // namespace tolva::test
