// Loading libzrnative runs none of its own code: the functions its dynamic section
// lists in .init_array are only the C runtime's (and, in sanitizer builds, the
// instrumentation's), never a static initialiser of ours.
#if defined(__linux__) && defined(__x86_64__)
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// A 64-bit little-endian ELF file read whole, with bounds-checked access.
class ElfFile {
 public:
  explicit ElfFile(const std::string& path)
      : bytes_(std::istreambuf_iterator<char>(std::ifstream(path, std::ios::binary).rdbuf()), {}) {}

  template <typename T>
  std::optional<T> At(std::uint64_t off) const {
    if (off > bytes_.size() || bytes_.size() - off < sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, bytes_.data() + off, sizeof v);
    return v;
  }

  bool Valid() const {
    auto h = At<Elf64_Ehdr>(0);
    return h && std::memcmp(h->e_ident, ELFMAG, SELFMAG) == 0 && h->e_ident[EI_CLASS] == ELFCLASS64 &&
           h->e_shentsize == sizeof(Elf64_Shdr);
  }

  std::vector<Elf64_Shdr> Sections() const {
    std::vector<Elf64_Shdr> out;
    auto h = At<Elf64_Ehdr>(0);
    for (std::uint64_t i = 0; h && i < h->e_shnum; ++i)
      if (auto s = At<Elf64_Shdr>(h->e_shoff + i * sizeof(Elf64_Shdr))) out.push_back(*s);
    return out;
  }

  std::string String(std::uint64_t off) const {
    if (off >= bytes_.size()) return {};
    return std::string(bytes_.c_str() + off);
  }

 private:
  std::string bytes_;
};

// The name of every function .init_array calls when the library is loaded, in
// order; "?" for an address no symbol names.
std::vector<std::string> InitFunctions(const std::string& path) {
  ElfFile elf(path);
  if (!elf.Valid()) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return {};
  }
  const std::vector<Elf64_Shdr> sections = elf.Sections();

  // Where the dynamic section says the array is, and how long it is.
  std::uint64_t array = 0, size = 0;
  bool dynamic = false;
  for (const auto& s : sections) {
    if (s.sh_type != SHT_DYNAMIC) continue;
    dynamic = true;
    for (std::uint64_t off = s.sh_offset; off + sizeof(Elf64_Dyn) <= s.sh_offset + s.sh_size; off += sizeof(Elf64_Dyn)) {
      auto d = elf.At<Elf64_Dyn>(off);
      if (!d || d->d_tag == DT_NULL) break;
      if (d->d_tag == DT_INIT_ARRAY) array = d->d_un.d_ptr;
      if (d->d_tag == DT_INIT_ARRAYSZ) size = d->d_un.d_val;
    }
  }
  EXPECT_TRUE(dynamic) << path << " has no dynamic section";

  // Relative relocations (slot -> address) and function symbols (address -> name).
  std::unordered_map<std::uint64_t, std::uint64_t> relocated;
  std::unordered_map<std::uint64_t, std::string> functions;
  for (const auto& s : sections) {
    if (s.sh_type == SHT_RELA) {
      for (std::uint64_t off = s.sh_offset; off + sizeof(Elf64_Rela) <= s.sh_offset + s.sh_size; off += sizeof(Elf64_Rela)) {
        auto r = elf.At<Elf64_Rela>(off);
        if (r && ELF64_R_TYPE(r->r_info) == R_X86_64_RELATIVE && r->r_offset >= array && r->r_offset < array + size)
          relocated[r->r_offset] = static_cast<std::uint64_t>(r->r_addend);
      }
    }
    if ((s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM) && s.sh_link < sections.size()) {
      const Elf64_Shdr& strtab = sections[s.sh_link];
      for (std::uint64_t off = s.sh_offset; off + sizeof(Elf64_Sym) <= s.sh_offset + s.sh_size; off += sizeof(Elf64_Sym)) {
        auto sym = elf.At<Elf64_Sym>(off);
        if (sym && ELF64_ST_TYPE(sym->st_info) == STT_FUNC && sym->st_name != 0)
          functions.emplace(sym->st_value, elf.String(strtab.sh_offset + sym->st_name));
      }
    }
  }

  std::vector<std::string> names;
  for (std::uint64_t slot = array; slot < array + size; slot += 8) {
    // The address a slot holds: its relative relocation's addend, else its bytes.
    std::optional<std::uint64_t> target;
    if (auto r = relocated.find(slot); r != relocated.end()) target = r->second;
    for (const auto& s : sections) {
      if (!target && s.sh_type != SHT_NOBITS && slot >= s.sh_addr && slot + 8 <= s.sh_addr + s.sh_size)
        target = elf.At<std::uint64_t>(s.sh_offset + (slot - s.sh_addr));
    }
    auto f = target ? functions.find(*target) : functions.end();
    names.push_back(f != functions.end() ? f->second : "?");
  }
  return names;
}

// The C runtime's frame_dummy, and the constructors sanitizers add to every
// instrumented file (GCC gives them priority 99 and names them with it; clang names
// them after the sanitizer).
bool NotOurs(const std::string& name) {
  return name == "frame_dummy" || name.starts_with("_GLOBAL__sub_I_00099_") || name.starts_with("_sub_I_00099_") ||
         name == "asan.module_ctor";
}

TEST(NativeLoad, InitArrayHoldsNothingOfOurs) {
  const std::vector<std::string> names = InitFunctions(ZR_NATIVE_LIB);
  EXPECT_FALSE(names.empty()) << "the C runtime's entry is missing: the array was not read";
  for (const auto& name : names) EXPECT_TRUE(NotOurs(name)) << name << " runs when " << ZR_NATIVE_LIB << " is loaded";
}

}  // namespace
#endif
