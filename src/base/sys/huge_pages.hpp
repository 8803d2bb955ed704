// Memory for large inputs in huge pages. The first touch of fresh memory
// costs a page fault per 4 KiB page, and on this kind of machine faults are
// dear: a command that builds a hundred megabytes of values and store pages
// spends a fifth of its time on them. Where the process's allocator is
// jemalloc (the release program), it can be asked to back the memory it maps
// from then on with transparent huge pages, 2 MiB a fault; elsewhere (the C
// library's allocator, the sanitizer builds) the request does nothing.
#pragma once

namespace tidewire {

/// Asks the allocator to request transparent huge pages for the memory it
/// maps from now on. Costs up to a few MiB of resident memory, rounded up to
/// whole huge pages, so only commands that read large inputs ask. Returns
/// whether the allocator took the request; calling it again changes nothing.
bool preferHugePages();

}  // namespace tidewire
