#include "pipeline/resource_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <crypto++/filters.h>
#include <crypto++/gzip.h>

namespace VelmoraCore {

namespace {

std::string error_text(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Closes the descriptor on every road out of load_file.
struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

// Collects the decompressor's output, refusing to grow past its limit
// so that a small hostile stream cannot expand into an enormous allocation.
class capped_vector_sink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    capped_vector_sink(std::vector<unsigned char>& out, std::size_t max_size) : out_(out), max_size_(max_size) {}

    size_t Put2(const CryptoPP::byte* in, size_t length, int, bool) override {
        if (length > max_size_ - out_.size())
            throw std::runtime_error("Failed to unzip file: decompressed data too large");
        out_.insert(out_.end(), in, in + length);
        return 0;
    }

private:
    std::vector<unsigned char>& out_;
    std::size_t max_size_;
};

}  // namespace

std::vector<unsigned char> load_file(const std::string& path) {
    fd_guard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) throw std::invalid_argument(error_text(path, errno));

    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw std::runtime_error(error_text(path, errno));
    // A folder opens like a file but has no size to read; so would a device. A
    // FIFO was opened without waiting for a writer and is refused here too.
    if (S_ISDIR(info.st_mode)) throw std::invalid_argument(error_text(path, EISDIR));
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a regular file");
    if (static_cast<unsigned long long>(info.st_size) > max_resource_size)
        throw std::runtime_error(path + ": file too large");

    std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(error_text(path, errno));
        }
        if (n == 0) throw std::runtime_error(path + ": file shrank while being read");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::vector<unsigned char> unscrumble_data(const std::vector<unsigned char>& data) {
    if (data.size() < scramble_trailer_size)
        throw std::runtime_error("Failed to unscrumble file: incorrect file size");
    const std::size_t n = data.size() - scramble_trailer_size;
    const unsigned char* table = data.data() + n;
    std::vector<unsigned char> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = table[data[i]];
    return out;
}

std::vector<unsigned char> unzip(const std::vector<unsigned char>& data) {
    return unzip(data, max_resource_size);
}

std::vector<unsigned char> unzip(const std::vector<unsigned char>& data, std::size_t max_size) {
    std::vector<unsigned char> out;
    CryptoPP::Gunzip gunzip(new capped_vector_sink(out, max_size));
    gunzip.Put(data.data(), data.size());
    gunzip.MessageEnd();
    return out;
}

}  // namespace VelmoraCore
