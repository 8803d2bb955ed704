#include "base/sys/huge_pages.hpp"

#include <sys/mman.h>

#include <cstddef>

#if __has_include(<jemalloc/jemalloc.h>)
#include <jemalloc/jemalloc.h>
#define TIDEWIRE_HAVE_EXTENT_HOOKS 1
#endif

#if defined(TIDEWIRE_HAVE_EXTENT_HOOKS)
// Declared weak: present only in a program that links jemalloc.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
    __attribute__((weak));
#endif

namespace tidewire {

#if defined(TIDEWIRE_HAVE_EXTENT_HOOKS) && defined(MADV_HUGEPAGE)
namespace {

// The allocator's own hooks, which ours hand every call to.
extent_hooks_t* defaultHooks = nullptr;

// Maps as the allocator would, then asks for huge pages over the new range.
void* allocHuge(extent_hooks_t* /*hooks*/, void* address, size_t size, size_t alignment,
                bool* zero, bool* commit, unsigned arena) {
  void* mapped = defaultHooks->alloc(defaultHooks, address, size, alignment, zero, commit, arena);
  if (mapped != nullptr) madvise(mapped, size, MADV_HUGEPAGE);
  return mapped;
}

// The hooks installed: the allocator's, but for the mapping.
extent_hooks_t hugeHooks;

bool installHugeHooks() {
  if (mallctl == nullptr) return false;
  extent_hooks_t* current = nullptr;
  size_t length = sizeof current;
  // Arena 0 is the program's only one (see malloc_conf in main.cpp).
  if (mallctl("arena.0.extent_hooks", &current, &length, nullptr, 0) != 0 || current == nullptr) {
    return false;
  }
  defaultHooks = current;
  hugeHooks = *current;
  hugeHooks.alloc = allocHuge;
  extent_hooks_t* installed = &hugeHooks;
  return mallctl("arena.0.extent_hooks", nullptr, nullptr, &installed, sizeof installed) == 0;
}

}  // namespace

bool preferHugePages() {
  static const bool installed = installHugeHooks();
  return installed;
}
#else
bool preferHugePages() {
  return false;
}
#endif

}  // namespace tidewire
