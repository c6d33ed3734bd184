#pragma once
// The exceptions of the stream framework.
//
// Read errors of every resource stream derive from TStreamReadException, so a caller that loads a
// resource catches that one type. Misuse (writing a read-only stream, a bad seek origin) raises
// TRuntimeException with a fixed text.

#include <stdexcept>
#include <string>

// Base of the stream errors; what() and ToString() give the text.
class TStreamException : public std::runtime_error {
 public:
  explicit TStreamException(const std::string& text);
  virtual std::string ToString() const;
};

// A stream could not deliver its bytes. The plain form says "Error reading from stream";
// subclasses (the zip entry stream's) carry a more precise text.
class TStreamReadException : public TStreamException {
 public:
  TStreamReadException();

 protected:
  explicit TStreamReadException(const std::string& text);
};

// A stream could not take the bytes written to it: "Error writing to stream".
class TStreamWriteException : public TStreamException {
 public:
  TStreamWriteException();
};

// Misuse of an object, with a message saying what was wrong ("Stream is not writeable", ...).
class TRuntimeException : public std::runtime_error {
 public:
  explicit TRuntimeException(const std::string& message);
  std::string ToString() const;
};
