#include "streams/ram_stream.h"

#include <algorithm>
#include <cstring>

std::shared_ptr<TRamStream> TRamStream::Create(uint8_t* buffer, int32_t size, int readable, int writeable) {
    return std::make_shared<TRamStream>(buffer, size, readable, writeable);
}

TRamStream::TRamStream(uint8_t* buffer, int32_t size, int readable, int writeable)
    : _size(std::max(size, 0)), _buf(buffer), _read(readable), _write(writeable) {}

int32_t TRamStream::Pos() { return _pos; }
int32_t TRamStream::Size() { return _size; }

int32_t TRamStream::Seek(int32_t position) {
    _pos = std::clamp(position, 0, _size);
    return _pos;
}

int32_t TRamStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || !_read) return 0;
    count = std::min(count, _size - _pos);
    if (count == 0) return 0;
    std::memcpy(buffer, _buf + _pos, static_cast<size_t>(count));
    _pos += count;
    return count;
}

int32_t TRamStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || !_write) return 0;
    count = std::min(count, _size - _pos);
    if (count == 0) return 0;
    std::memcpy(_buf + _pos, buffer, static_cast<size_t>(count));
    _pos += count;
    return count;
}
