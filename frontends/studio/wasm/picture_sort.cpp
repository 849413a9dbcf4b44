// SPDX-License-Identifier: GPL-3.0-or-later
// The sort the quantiser calls in the studio's WebAssembly: libimagequant's
// qsort is renamed to this one where it is compiled (frontends/studio/studio.cmake).
// `retrace` runs the quantiser over glibc (2.36, Debian 12), whose qsort is a
// top-down merge sort: the first half n/2, the merge taking from the first
// half while compare(first, second) <= 0. The quantiser's comparisons never
// say "equal" (they give -1 both ways for equal keys), so what its sorts
// give, among them the order of its nearest-colour tree, which decides
// between two palette entries at the same distance, depends on how the sort
// goes. This is the same merge sort, so the studio's conversion is the same
// as `retrace`'s.
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using Compare = int (*)(const void*, const void*);

void mergeSort(unsigned char* b, size_t n, size_t size, Compare compare, unsigned char* scratch) {
    if (n <= 1) return;
    size_t n1 = n / 2, n2 = n - n1;
    unsigned char* b1 = b;
    unsigned char* b2 = b + n1 * size;
    mergeSort(b1, n1, size, compare, scratch);
    mergeSort(b2, n2, size, compare, scratch);
    unsigned char* out = scratch;
    while (n1 > 0 && n2 > 0) {
        if (compare(b1, b2) <= 0) {
            std::memcpy(out, b1, size);
            b1 += size;
            --n1;
        } else {
            std::memcpy(out, b2, size);
            b2 += size;
            --n2;
        }
        out += size;
    }
    if (n1 > 0) std::memcpy(out, b1, n1 * size);
    // What is left of the second half is in its place already.
    std::memcpy(b, scratch, (n - n2) * size);
}

}  // namespace

extern "C" void retrace_merge_qsort(void* base, size_t count, size_t size, Compare compare) {
    if (count < 2 || size == 0) return;
    std::vector<unsigned char> scratch(count * size);
    mergeSort(static_cast<unsigned char*>(base), count, size, compare, scratch.data());
}
