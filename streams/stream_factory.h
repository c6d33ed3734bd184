#pragma once
// TStreamFactory: opens the streams of one URL protocol.
//
// Constructing a factory links it at the head of the process-wide list, so the newest factory is
// asked first; destroying it unlinks it. The program's factories are made once by the start
// functions and live for the whole run.
//
// Threads: construct and destroy factories on the main thread while no URL is being opened
// (start-up, or a test's own set-up and tear-down).

#include <memory>
#include <string>
#include <vector>

class TStream;

class TStreamFactory {
 public:
  TStreamFactory();
  virtual ~TStreamFactory();
  TStreamFactory(const TStreamFactory&) = delete;
  TStreamFactory& operator=(const TStreamFactory&) = delete;

  // Gives a stream for url, or nullptr to decline. protocol is the lowercased text before the
  // first "::" and path everything after it; url is the whole text as the caller wrote it.
  virtual std::shared_ptr<TStream> CreateStream(const std::string& url, const std::string& protocol,
                                                const std::string& path, int readable, int writeable) = 0;

  // The registered factories, newest first (a copy, so a factory may open URLs while it is asked).
  static std::vector<TStreamFactory*> Factories();
};
