/*
 * Hands each text to std::runtime_error, which keeps its own copy for what() to return.
 */
#include "streams/stream_exceptions.h"

TStreamException::TStreamException(const std::string& text) : std::runtime_error(text) {}

std::string TStreamException::ToString() const { return what(); }

TStreamReadException::TStreamReadException() : TStreamException("Error reading from stream") {}

TStreamReadException::TStreamReadException(const std::string& text) : TStreamException(text) {}

TStreamWriteException::TStreamWriteException() : TStreamException("Error writing to stream") {}

// Not a TStreamException, so a handler for stream errors does not catch misuse.
TRuntimeException::TRuntimeException(const std::string& message) : std::runtime_error(message) {}

std::string TRuntimeException::ToString() const { return what(); }
