#include "polyfile/reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "poly/huge_pages.h"
#include "polyfile/byte_source.h"
#include "polyfile/text_chunks.h"
#include "rt/errors.h"

namespace polyfile {
namespace {

// Closes the descriptor when the reading ends, by return or by failure.
class FileCloser {
 public:
  explicit FileCloser(int fd) noexcept : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

// A chunk's bytes, mapped from the system directly. Blocks of this size taken from malloc and
// given back would raise its threshold for mapping, after which they would come from the heap
// among the list's nodes and slow their allocation down.
class MappedBytes {
 public:
  MappedBytes() = default;
  explicit MappedBytes(std::size_t size) : size_(size) {
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw rt::OutOfMemoryError();
    data_ = static_cast<char*>(mapped);
  }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  MappedBytes& operator=(MappedBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~MappedBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  char* get() const noexcept { return data_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One chunk on its way through the reading: the bytes read into it, how the token it begins in
// started, what its parse gave, and a read failure that came right after its bytes.
struct Chunk {
  char* text = nullptr;  // the chunk's share of its pool's bytes, or its own
  std::size_t capacity = 0;
  std::size_t size = 0;
  CarriedToken carried;
  ParsedChunk parsed;
  int readError = 0;
  MappedBytes own;

  // Room for wanted bytes and the parse's end byte and slack; what the chunk held is not kept.
  void Reserve(std::size_t wanted) {
    const std::size_t needed = wanted + kParseSlack;
    if (needed <= capacity) return;
    own = MappedBytes(needed);
    text = own.get();
    capacity = needed;
  }
};

// The chunks of one reading, made once and used again: no more exist than may be in flight, and
// all are released with the reading, however it ends. Their bytes lie in one block, which takes
// huge pages where it is large and they pay: the thread that takes the bytes in, the one the others
// wait on, then meets a fault every 2 MiB instead of every 4 KiB, the first time each chunk is
// filled.
class ChunkPool {
 public:
  ChunkPool(std::size_t count, std::size_t chunkBytes)
      : slot_((chunkBytes + kParseSlack + kLine - 1) / kLine * kLine), text_(count * slot_) {
    poly::AdvisePageSize(text_.get(), count * slot_);
    for (std::size_t k = 0; k < count; ++k) {
      all_.push_back(std::make_unique<Chunk>());
      all_.back()->text = text_.get() + k * slot_;
      all_.back()->capacity = slot_;
      free_.push_back(all_.back().get());
    }
  }
  Chunk* Take() {
    const std::lock_guard lock(mutex_);
    Chunk* chunk = free_.back();
    free_.pop_back();
    return chunk;
  }
  void Give(Chunk* chunk) {
    const std::lock_guard lock(mutex_);
    free_.push_back(chunk);
  }

 private:
  // Each chunk's bytes begin a cache line of their own, so that no two threads write one line.
  static constexpr std::size_t kLine = 64;

  std::size_t slot_;
  MappedBytes text_;
  std::vector<std::unique_ptr<Chunk>> all_;
  std::mutex mutex_;
  std::vector<Chunk*> free_;
};

// The share of the reading done, told from the thread that takes the bytes in: by the file's
// size when it has one, else rising toward 1 as bytes keep coming. A false answer throws.
class ReadReport {
 public:
  ReadReport(poly::Progress* progress, std::uint64_t size) : progress_(progress), size_(size) {}
  void Bytes(std::uint64_t read) {
    if (progress_ == nullptr) return;
    // An endless input's share nears 1 only slowly: half at 256 MiB.
    constexpr double kHalfWay = 256.0 * (1 << 20);
    const double r = static_cast<double>(read);
    const double share =
        size_ > 0 ? std::min(r / static_cast<double>(size_), 1.0) : r / (r + kHalfWay);
    told_ = std::max(told_, std::min(share, 0.999));
    Tell();
  }
  void Tell() {
    if (progress_ != nullptr && !progress_->Continue(told_)) throw poly::Cancelled();
  }
  void Finish() {
    told_ = 1.0;
    Tell();
  }

 private:
  poly::Progress* progress_;
  std::uint64_t size_;
  double told_ = 0;
};

// Takes the bytes in, in order: each chunk ends right after a blank or a line feed, the token it
// cut off is carried to the next as its conversion's state, and the Ctrl-Z rules are applied on
// the way. No chunk holds more than the bytes read into it.
class ChunkReader {
 public:
  ChunkReader(int fd, std::size_t chunkBytes, ReadReport& report, ScanCount& scanned)
      : source_(fd, [&report] { report.Tell(); }),
        chunkBytes_(chunkBytes),
        report_(report),
        scanned_(scanned) {}

  bool Ended() const noexcept { return ended_; }

  // Fills chunk with the next text; after the last one Ended() is true.
  void Next(Chunk& chunk) {
    chunk.readError = 0;
    chunk.Reserve(chunkBytes_);
    chunk.carried = token_.Carried();
    char* const text = chunk.text;
    const ByteSource::Got got = source_.Fill(text, chunkBytes_);
    read_ += got.bytes;
    chunk.size = rule_.Apply(text, got.bytes, scanned_);
    report_.Bytes(read_);
    chunk.readError = got.error;
    if (got.error != 0 || got.end || rule_.Ended()) {
      // The last chunk: its text after the last blank is no token, so nothing is carried.
      ended_ = true;
      token_.Clear();
      return;
    }
    const std::size_t cut = EndOfLastToken(text, chunk.size, scanned_);
    if (cut == 0) {
      // Not one blank or line feed: the whole chunk goes on with the token, whose state stays
      // the same size however long it grows. The chunk goes on empty, so that a failure found
      // meanwhile in an earlier chunk stops the reading.
      token_.Add(text, chunk.size, scanned_);
      chunk.size = 0;
      return;
    }
    token_.Clear();
    token_.Add(text + cut, chunk.size - cut, scanned_);
    chunk.size = cut;
  }

 private:
  ByteSource source_;
  std::size_t chunkBytes_;
  ReadReport& report_;
  EndOfTextRule rule_;
  TokenStart token_;
  ScanCount& scanned_;
  std::uint64_t read_ = 0;
  bool ended_ = false;
};

// Joins the parsed chunks to the list in file order: pairs the tokens each chunk could not pair
// alone, counts lines for the messages, and raises each failure where it stands in the file.
class TermJoiner {
 public:
  TermJoiner(poly::TPoly L, ScanCount& scanned) : tail_(L), scanned_(scanned) {}

  void Join(Chunk& chunk) {
    const ParsedChunk& parsed = chunk.parsed;
    scanned_.bytes += parsed.scanned.bytes;
    paired_.clear();
    for (const std::int32_t value : parsed.lead) {
      if (pending_) {
        paired_.push_back({coef_, value});
      } else {
        coef_ = value;
      }
      pending_ = !pending_;
    }
    Append(paired_);
    if (parsed.lineFed) {
      JoinRun(chunk.parsed.terms);
      JoinRun(chunk.parsed.moreTerms);
      pending_ = parsed.pending;
      coef_ = parsed.pendingCoef;
    }
    if (parsed.failed) {
      throw TokenError(rt::ConvertError(parsed.badText), lines_ + parsed.lineFeeds);
    }
    lines_ += parsed.lineFeeds;
    if (chunk.readError != 0) throw rt::InOutError(chunk.readError);
  }

 private:
  // Appends terms up to MaxTerms; the term that passes it fails with the list full.
  void Append(std::span<const poly::TTerm> terms) {
    const std::int64_t room = std::int64_t{poly::MaxTerms} - tail_.Count();
    if (static_cast<std::int64_t>(terms.size()) > room) {
      tail_.AppendMany(terms.first(static_cast<std::size_t>(std::max<std::int64_t>(room, 0))));
      poly::CheckTermCount(std::int64_t{poly::MaxTerms} + 1);
    }
    tail_.AppendMany(terms);
  }
  // Joins the run's nodes, as Append does its terms.
  void JoinRun(poly::NodeRun& run) {
    const std::int64_t room = std::int64_t{poly::MaxTerms} - tail_.Count();
    const bool full = static_cast<std::int64_t>(run.Size()) > room;
    if (full) run.Shorten(static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
    tail_.Join(run);
    if (full) poly::CheckTermCount(std::int64_t{poly::MaxTerms} + 1);
  }

  poly::TermAppender tail_;
  std::vector<poly::TTerm> paired_;
  bool pending_ = false;
  std::int32_t coef_ = 0;
  std::int64_t lines_ = 1;
  ScanCount& scanned_;
};

// Counts the bytes the reading looks at, and tells the settings' counter, if any, however the
// reading ends.
class ScanReport {
 public:
  explicit ScanReport(std::uint64_t* counter) noexcept : counter_(counter) {}
  ScanReport(const ScanReport&) = delete;
  ScanReport& operator=(const ScanReport&) = delete;
  ~ScanReport() {
    if (counter_ != nullptr) *counter_ = reading.bytes + joining.bytes;
  }
  // Counted apart: the chunks are read on one thread while those before them join the list on
  // another.
  ScanCount reading;
  ScanCount joining;

 private:
  std::uint64_t* counter_;
};

void ReadDescriptor(int fd, poly::TPoly L, poly::Progress* progress, const ReadSettings& settings) {
  struct stat status {};
  std::uint64_t size = 0;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    size = static_cast<std::uint64_t>(status.st_size);
  ReadReport report(progress, size);
  report.Tell();
  ScanReport scans(settings.scanned);
  ChunkReader reader(fd, std::max<std::size_t>(settings.chunkBytes, 1), report, scans.reading);

  if (tbb::this_task_arena::max_concurrency() <= 1) {
    // One thread: each chunk is parsed into the list as it comes, with nothing kept between.
    DirectTerms direct(L, scans.joining, size);
    Chunk chunk;
    std::string badText;
    do {
      reader.Next(chunk);
      if (!direct.Parse(chunk.text, chunk.size, chunk.carried, badText))
        throw TokenError(rt::ConvertError(badText), direct.Line());
      if (chunk.readError != 0) throw rt::InOutError(chunk.readError);
    } while (!reader.Ended());
    report.Finish();
    return;
  }

  // A few chunks per thread keep every thread parsing while the bytes come in and the terms
  // join the list, and bound the memory the reading holds beside the list.
  const auto threads =
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  // A file's size tells how many chunks it makes: a small one takes no more than those.
  const std::size_t chunkBytes = std::max<std::size_t>(settings.chunkBytes, 1);
  std::size_t inFlight = 2 * threads + 1;
  if (size > 0) inFlight = std::min<std::uint64_t>(inFlight, size / chunkBytes + 2);
  ChunkPool pool(inFlight, chunkBytes);
  // The chunks' runs lie one after another in blocks as large as the nodes of a file of this size
  // are likely to be (at sixteen bytes a term, as many bytes as the text), up to 8 MiB; those
  // of an input of unknown size start small. Every run is as long as its chunk's terms may be,
  // so that no room is left between them inside the huge pages the threads fault together.
  constexpr std::size_t kMostBlock = std::size_t{8} << 20;
  const std::size_t firstBlock = size > 0 ? static_cast<std::size_t>(std::clamp<std::uint64_t>(
                                                size, std::uint64_t{64} << 10, kMostBlock))
                                          : std::size_t{256} << 10;
  poly::RunStock stock(firstBlock, kMostBlock);
  TermJoiner joiner(L, scans.joining);
  tbb::parallel_pipeline(
      inFlight,
      tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& flow) -> Chunk* {
                                       if (reader.Ended()) {
                                         flow.stop();
                                         return nullptr;
                                       }
                                       Chunk* chunk = pool.Take();
                                       try {
                                         reader.Next(*chunk);
                                       } catch (...) {
                                         pool.Give(chunk);
                                         throw;
                                       }
                                       return chunk;
                                     }) &
          tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::parallel,
                                           [&stock](Chunk* chunk) {
                                             chunk->parsed.Clear();
                                             ParseChunk(chunk->text, chunk->size, chunk->carried,
                                                        chunk->parsed, stock);
                                             return chunk;
                                           }) &
          tbb::make_filter<Chunk*, void>(tbb::filter_mode::serial_in_order, [&](Chunk* chunk) {
            // The chunk goes back to the pool however joining it ends.
            struct Back {
              ChunkPool& pool;
              Chunk* chunk;
              ~Back() { pool.Give(chunk); }
            } back{pool, chunk};
            joiner.Join(*chunk);
          }));
  report.Finish();
}

}  // namespace

void ReadPolyFrom(int fd, poly::TPoly L, poly::Progress* progress, const ReadSettings& settings) {
  ReadDescriptor(fd, L, progress, settings);
}

void ReadPoly(const std::string& FileName, poly::TPoly L, poly::Progress* progress,
              const ReadSettings& settings) {
  // A folder holds no polynomial, and opening one is refused as the platform's run-time library
  // refuses it, with the wording of an access failure, whether or not it may be opened. A FIFO is
  // opened without blocking, so that waiting for its writer can be cancelled like any wait for
  // bytes; everything else is then read blocking.
  struct stat status {};
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (::stat(FileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      throw rt::InOutError(EISDIR);
    throw rt::InOutError(error);
  }
  const FileCloser closer(fd);
  if (::fstat(fd, &status) != 0) throw rt::InOutError(errno);
  if (S_ISDIR(status.st_mode)) throw rt::InOutError(EISDIR);
  if (!S_ISFIFO(status.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw rt::InOutError(errno);
  }
  ReadDescriptor(fd, L, progress, settings);
}

}  // namespace polyfile
