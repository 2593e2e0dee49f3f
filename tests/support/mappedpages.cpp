#include "mappedpages.h"

#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace vak {

namespace {

std::size_t rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

void *MappedPages::do_allocate(std::size_t bytes, std::size_t) {
    void *pages =
        ::mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    m_mapped += rounded(bytes);
    return pages;
}

void MappedPages::do_deallocate(void *pages, std::size_t bytes, std::size_t) {
    ::munmap(pages, rounded(bytes));
    m_mapped -= rounded(bytes);
}

} // namespace vak
