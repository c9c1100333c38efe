// The loader's look-up of the loaded object that holds a code address, for
// the statically linked unwinder. gcc 12's unwinder, built on a C library of
// version 2.35 or later, asks _dl_find_object (new in glibc 2.35) for the
// exception-handling frame header of each frame it walks, and has no other
// way. This definition is linked in place of the C library's, so that the
// unit opens on older C libraries: it finds the object with dl_iterate_phdr
// (the way the unwinder took before), under the loader's lock, so a library
// being unloaded at the same time is never read. Of the result the unwinder
// reads the frame header only; the mapping's bounds are filled as well, the
// link map is not known here and left null.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>

namespace {

struct Search {
    std::uintptr_t address;
    dl_find_object *result;
};

int visit(dl_phdr_info *info, std::size_t, void *data) {
    Search *search = static_cast<Search *>(data);
    std::uintptr_t start = UINTPTR_MAX, end = 0;
    bool inside = false;
    const void *frameHeader = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_GNU_EH_FRAME) frameHeader = reinterpret_cast<const void *>(begin);
        if (segment.p_type != PT_LOAD) continue;
        if (search->address >= begin && search->address - begin < segment.p_memsz) inside = true;
        if (begin < start) start = begin;
        if (begin + segment.p_memsz > end) end = begin + segment.p_memsz;
    }
    if (!inside) return 0;
    *search->result = dl_find_object{};
    search->result->dlfo_map_start = reinterpret_cast<void *>(start);
    search->result->dlfo_map_end = reinterpret_cast<void *>(end);
    search->result->dlfo_link_map = nullptr;
    search->result->dlfo_eh_frame = const_cast<void *>(frameHeader);
    return 1;
}

}  // namespace

extern "C" int _dl_find_object(void *address, dl_find_object *result) noexcept {
    Search search{reinterpret_cast<std::uintptr_t>(address), result};
    return dl_iterate_phdr(visit, &search) != 0 ? 0 : -1;
}
