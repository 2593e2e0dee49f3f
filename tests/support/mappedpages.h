#pragma once

#include <cstddef>
#include <memory_resource>

namespace vak {

// Whole pages from the system, each block its own mapping, given back when the pool above it lets
// go: what the tests keep in them stays out of the process's heap, so that a measure of the heap
// (heapInUseBytes) leaves it out. Not locked: one pool above it, locked by its owner.
class MappedPages : public std::pmr::memory_resource {
public:
    std::size_t bytesMapped() const { return m_mapped; }

private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void *pages, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        return this == &other;
    }

    std::size_t m_mapped = 0;
};

} // namespace vak
