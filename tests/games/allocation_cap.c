/* Preloaded into an optimised vantle by the game harness when a test makes memory short: every
 * allocation larger than VANTLE_ALLOCATION_CAP_MB megabytes fails (null, errno ENOMEM), as a
 * sanitizer build's allocator does under max_allocation_size_mb. A limit on the address space would
 * fail the run itself first: the GL driver and its shader compiler reserve hundreds of megabytes. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

/* The largest block allowed, read once (getenv and strtoull allocate nothing). */
static size_t Cap(void) {
    static size_t cap = 0;
    if (cap == 0) {
        const char* text = getenv("VANTLE_ALLOCATION_CAP_MB");
        unsigned long long megabytes = text ? strtoull(text, NULL, 10) : 0;
        cap = megabytes > 0 && megabytes < (SIZE_MAX >> 20) ? (size_t)megabytes << 20 : SIZE_MAX;
    }
    return cap;
}

static int Refused(size_t size) {
    if (size <= Cap()) return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return Refused(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    return Refused(total) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) { return Refused(size) ? NULL : __libc_realloc(block, size); }

void* reallocarray(void* block, size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(block, total);
}

void* memalign(size_t alignment, size_t size) { return Refused(size) ? NULL : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (size > Cap()) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void* pvalloc(size_t size) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return memalign(page, (size + page - 1) & ~(page - 1));
}
