// Watches every function a loaded DLL imports: each entry of the DLL's
// import address table is pointed at a small thunk that counts the call,
// keeps its first stack argument and jumps on to the original function. Only
// calls made by that DLL are seen; nothing else in the process is changed.
// For a module mapped without its references resolved (as a minimal loader
// maps it), Install(module, true) looks every import up itself, so that the
// spy sees the calls of the entry point too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace host {

class ImportSpy {
 public:
  struct Import {
    std::string dll;
    std::string name;  // "#n" for imports by ordinal
  };

  ~ImportSpy() { Remove(); }

  bool Install(HMODULE module, bool resolve = false) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return false;

    std::vector<DWORD*> slots;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
         ++d) {
      const char* dll = reinterpret_cast<const char*>(base + d->Name);
      auto* iat = reinterpret_cast<DWORD*>(base + d->FirstThunk);
      const auto* names = reinterpret_cast<const DWORD*>(
          base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
      for (int i = 0; names[i]; ++i) {
        char ordinal[16];
        std::snprintf(ordinal, sizeof ordinal, "#%u", unsigned(names[i] & 0xFFFF));
        const char* name =
            names[i] & IMAGE_ORDINAL_FLAG32
                ? ordinal
                : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i])->Name;
        imports_.push_back({dll, name});
        slots.push_back(&iat[i]);
        if (resolve) {
          const HMODULE system = LoadLibraryA(dll);
          const FARPROC f = system ? GetProcAddress(system, name) : nullptr;
          if (!f) return false;
          Patch(&iat[i], static_cast<DWORD>(reinterpret_cast<uintptr_t>(f)));
        }
      }
    }

    const size_t n = slots.size();
    block_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, n * (kThunkBytes + 12),
                                                MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!block_) return false;
    counts_ = reinterpret_cast<DWORD*>(block_ + n * kThunkBytes);
    firstArgs_ = counts_ + n;
    originals_ = firstArgs_ + n;
    for (size_t i = 0; i < n; ++i) {
      originals_[i] = *slots[i];
      uint8_t* t = block_ + i * kThunkBytes;
      // mov eax, [esp+4]; mov [firstArgs+i], eax; inc dword [counts+i]; jmp [originals+i]
      const uint8_t code[] = {0x8B, 0x44, 0x24, 0x04, 0xA3, 0, 0, 0, 0, 0xFF, 0x05, 0, 0, 0, 0,
                              0xFF, 0x25, 0, 0, 0, 0};
      std::memcpy(t, code, sizeof code);
      PutAddress(t + 5, &firstArgs_[i]);
      PutAddress(t + 11, &counts_[i]);
      PutAddress(t + 17, &originals_[i]);
      Patch(slots[i], static_cast<DWORD>(reinterpret_cast<uintptr_t>(t)));
    }
    slots_ = std::move(slots);
    return true;
  }

  void Remove() {
    for (size_t i = 0; i < slots_.size(); ++i) Patch(slots_[i], originals_[i]);
    slots_.clear();
    // The thunks stay: a call already on its way may still pass through one.
  }

  void Reset() {
    std::memset(counts_, 0, imports_.size() * sizeof(DWORD));
  }

  // Calls since the last Reset, by "dll!name".
  std::map<std::string, int> Calls() const {
    std::map<std::string, int> calls;
    for (size_t i = 0; i < imports_.size(); ++i)
      if (counts_[i]) calls[imports_[i].dll + "!" + imports_[i].name] += int(counts_[i]);
    return calls;
  }

  // First stack argument of the latest call of `name`, from any DLL.
  DWORD FirstArgument(const std::string& name) const {
    for (size_t i = 0; i < imports_.size(); ++i)
      if (imports_[i].name == name && counts_[i]) return firstArgs_[i];
    return 0;
  }

  const std::vector<Import>& imports() const { return imports_; }

 private:
  static constexpr size_t kThunkBytes = 32;

  static void PutAddress(uint8_t* at, const void* p) {
    const auto a = static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
    std::memcpy(at, &a, 4);
  }
  static void Patch(DWORD* slot, DWORD value) {
    DWORD old;
    VirtualProtect(slot, 4, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, 4, old, &old);
  }

  std::vector<Import> imports_;
  std::vector<DWORD*> slots_;
  uint8_t* block_ = nullptr;
  DWORD* counts_ = nullptr;
  DWORD* firstArgs_ = nullptr;
  DWORD* originals_ = nullptr;
};

}  // namespace host
