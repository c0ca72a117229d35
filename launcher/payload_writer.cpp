// The payload's writer, apart from its reader so the launcher links no deflate.
#include <zlib.h>

#include <limits>

#include "byte_order.h"
#include "crc32.h"
#include "payload.h"
#include "runtime/runtime.h"

namespace tavisto::payload {
namespace {

void Put32(Bytes& out, std::uint32_t v) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    le::Store(out.data() + at, v, 4);
}

}  // namespace

bool Deflate(ByteSpan in, Bytes* out) {
    z_stream z{};
    if (in.size() > std::numeric_limits<uInt>::max()) return false;
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int r = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
}

bool Pack(const std::vector<File>& files, Bytes* payload, std::string* error) {
    if (files.empty() || files.size() > kMaxFiles) {
        *error = "a download holds 1 to " + std::to_string(kMaxFiles) + " files";
        return false;
    }
    Bytes directory, streams;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const File& f = files[i];
        if (!IsPlainName(f.name)) {
            *error = "the name " + f.name + " can't go into a download";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (runtime::EqualsIgnoreCase(files[j].name.c_str(), f.name.c_str())) {
                *error = "two files named " + f.name + " can't go into one download";
                return false;
            }
        Bytes packed;
        if (f.data.size() > kMaxFileSize || !Deflate(f.data, &packed)) {
            *error = "can't pack " + f.name + " into the download";
            return false;
        }
        Put32(directory, static_cast<std::uint32_t>(f.data.size()));
        Put32(directory, engine::Crc32Buffer(f.data.data(), f.data.size(), 0));
        Put32(directory, static_cast<std::uint32_t>(packed.size()));
        directory.push_back(static_cast<std::uint8_t>(f.name.size()));
        directory.insert(directory.end(), f.name.begin(), f.name.end());
        streams.insert(streams.end(), packed.begin(), packed.end());
    }
    const std::uint64_t length = 16 + directory.size() + streams.size() + 4;
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        *error = "too much for one download";
        return false;
    }
    payload->assign(std::begin(kMagic), std::end(kMagic));
    Put32(*payload, static_cast<std::uint32_t>(length));
    Put32(*payload, static_cast<std::uint32_t>(files.size()));
    payload->insert(payload->end(), directory.begin(), directory.end());
    payload->insert(payload->end(), streams.begin(), streams.end());
    Put32(*payload, engine::Crc32Buffer(payload->data(), payload->size(), 0));
    return true;
}

}  // namespace tavisto::payload
