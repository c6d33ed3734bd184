#pragma once
// TRamStream: a stream over a block of memory it does not own (an embedded blob, a test's buffer).
// The block must outlive the stream. Seeks are clamped to 0 … size; Close does nothing.
//
// Threads: one thread at a time.

#include <cstdint>
#include <memory>

#include "streams/stream.h"

class TRamStream : public TStream {
public:
    // A stream at position 0 over size bytes at buffer; readable and writeable say what is allowed.
    // A negative size is taken as 0. Writing needs a writable block: the caller casts away const
    // only when it asks for writeable.
    static std::shared_ptr<TRamStream> Create(uint8_t* buffer, int32_t size, int readable, int writeable);
    TRamStream(uint8_t* buffer, int32_t size, int readable, int writeable);

    int32_t Pos() override;
    int32_t Size() override;
    int32_t Seek(int32_t position) override;
    // 0 without copying when count <= 0 or reading is not allowed; stops at the end of the block.
    int32_t Read(void* buffer, int32_t count) override;
    // The mirror image of Read, under the writeable flag; never grows the block.
    int32_t Write(const void* buffer, int32_t count) override;

    // For a block of read-only file-backed pages only (see RegisterImageBlob): from now on, whole
    // pages the reader has moved past are handed back to the kernel as reading goes on.
    void ReleasePagesBehindReader();

private:
    int32_t _pos = 0;
    int32_t _size;
    uint8_t* _buf;
    int32_t _read;
    int32_t _write;
    bool _releasePages = false;
    int32_t _releasedTo = 0;  // offset up to which pages behind the reader were handed back

    void ReleasePassedPages_();
};
