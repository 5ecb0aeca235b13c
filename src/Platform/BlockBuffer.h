#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace Platform
{
// Bytes whose whole length is not known before they come (a download's body of unannounced
// length, a paste's pieces), in blocks mapped from the system one at a time: a growing contiguous
// buffer stands twice in memory at each reallocation. Blocks grow from 256 KiB to 16 MiB, so that
// small bodies stay small and large ones take few blocks.
class BlockBuffer
{
public:
    BlockBuffer() = default;
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    ~BlockBuffer() { Release(); }

    std::size_t Size() const { return size; }

    // False when no memory could be mapped for the bytes.
    bool Append(const char* data, std::size_t count)
    {
        while (count > 0)
        {
            if (blocks.empty() || blocks.back().used == blocks.back().capacity)
            {
                const std::size_t capacity =
                    blocks.empty() ? kFirstBlock : std::min(blocks.back().capacity * 2, kLargestBlock);
                void* memory = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory == MAP_FAILED)
                    return false;
                try
                {
                    blocks.push_back({static_cast<unsigned char*>(memory), capacity, 0});
                }
                catch (const std::bad_alloc&)
                {
                    munmap(memory, capacity);
                    return false;
                }
            }
            Block& block = blocks.back();
            const std::size_t part = std::min(count, block.capacity - block.used);
            std::memcpy(block.data + block.used, data, part);
            block.used += part;
            size += part;
            data += part;
            count -= part;
        }
        return true;
    }

    // Appends the bytes to a vector, each block unmapped as soon as it is copied, so that at no
    // time do the bytes stand twice in memory (the vector's untouched pages take none). Throws
    // std::bad_alloc when the vector cannot grow; the blocks are gone either way.
    void MoveInto(std::vector<unsigned char>& out)
    {
        try
        {
            out.reserve(out.size() + size);
            for (Block& block : blocks)
            {
                out.insert(out.end(), block.data, block.data + block.used);
                munmap(block.data, block.capacity);
                block.data = nullptr;
            }
        }
        catch (...)
        {
            Release();
            throw;
        }
        Release();
    }

    void Release()
    {
        for (const Block& block : blocks)
            if (block.data)
                munmap(block.data, block.capacity);
        blocks.clear();
        size = 0;
    }

private:
    static constexpr std::size_t kFirstBlock = std::size_t(256) << 10;
    static constexpr std::size_t kLargestBlock = std::size_t(16) << 20;
    struct Block
    {
        unsigned char* data;
        std::size_t capacity;
        std::size_t used;
    };
    std::vector<Block> blocks;
    std::size_t size = 0;
};

}  // namespace Platform
