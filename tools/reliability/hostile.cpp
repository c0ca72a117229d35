// Hostile patches: derives malformed MDF files from real ones, deterministic
// from a seed, and runs each through `tavisto apply`, `info` and `check` (and,
// for a sample, `install`). Every run must end within the time limit with one
// of its command's documented exit codes and no sanitizer report, leave the
// inputs as they were and write nothing but NEW. Prints the counts by class
// and result; exits 1 when any run broke a rule.
//
//   tavisto_hostile --tavisto PATH [--seed N] [--jobs N] [--limit SECONDS]
//                   [--install-every K] [--sample N] [--work DIR] [--keep DIR]
//
//   --sample N  run only every case whose index is a multiple of total/N
//   --keep DIR  copy each failing case (patch and OLD) there
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mdf_builder.h"
#include "spawn.h"

namespace {

using namespace rel;
using mdftest::field::kAccessTime;
using mdftest::field::kBlockSize;
using mdftest::field::kControlLength;
using mdftest::field::kDataOffset;
using mdftest::field::kInfoText1Length;
using mdftest::field::kInfoText2Length;
using mdftest::field::kInfoText3Length;
using mdftest::field::kModifyTime;
using mdftest::field::kNewCrc;
using mdftest::field::kNewSize;
using mdftest::field::kOldCrc;
using mdftest::field::kOperationCount;
using mdftest::field::kOwnerNameLength;
using mdftest::field::kPasswordHash;

// OLD, a real patch and its NEW, from which cases are derived. Cases keep a pointer to their Base,
// so a Base must neither move nor die while its cases are in use.
struct Base {
    std::string name;
    Bytes patch, old, made;  // made: the NEW the patch gives from OLD
};

// One malformed patch to run. `cls` is the row it is counted under in the report, `name` tells the
// base and the change, and `base` supplies the OLD that goes with the patch.
struct Case {
    std::string cls, name;
    Bytes patch;
    const Base* base;
};

// Reads a little-endian field and gives 0 when the file ends before the field does, so it can be
// asked about truncated patches too.
std::uint32_t Get(const Bytes& f, std::size_t at, int size) {
    return f.size() >= at + size ? mdftest::GetLE(f, at, size) : 0;
}

// The control stream starts after the 128 fixed bytes and the four header strings, whose lengths
// are in the header. Lengths of 12, 11, 12 and 21 put it at 128 + 56 = 184. On a case with a
// changed length field this gives the offset that field claims, so Derive calls it on the sound
// patch.
std::size_t ControlOffset(const Bytes& f) {
    return 128 + Get(f, kOwnerNameLength, 1) + Get(f, kInfoText1Length, 1) + Get(f, kInfoText2Length, 1) +
           Get(f, kInfoText3Length, 2);
}

Bytes Pseudo(std::mt19937& rng, std::size_t n) {
    // Text-like bytes with repeats, so the maker finds copies in it.
    static const char words[][8] = {"MZ", "PE\0\0", "tavisto", "vorlane", "\x90\x90", "data", "\0\0\0\0"};
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 7];
        // strlen stops at the first zero, so "PE\0\0" adds two bytes; the all-zero word has length
        // 0 and is raised to 2, or it would add no zeros at all.
        const std::size_t len = std::max<std::size_t>(std::strlen(w), 2);
        out.insert(out.end(), w, w + len);
        out.push_back(static_cast<std::uint8_t>(rng()));
    }
    // The last word may run past n; this cuts it to the exact size.
    out.resize(n);
    return out;
}

// Makes a NEW from OLD by twelve small edits: one byte replaced, 1 to 40 equal bytes inserted, or
// 1 to 30 bytes erased. Most of OLD stays, which leaves the maker long stretches to copy.
Bytes Edited(std::mt19937& rng, const Bytes& old) {
    Bytes out = old;
    for (int i = 0; i < 12; ++i) {
        // The remainder needs a non-empty buffer. The smallest OLD passed in has 700 bytes and
        // twelve erasures take at most 360, so it can't run empty.
        const std::size_t at = rng() % out.size();
        switch (rng() % 3) {
            case 0: out[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: out.insert(out.begin() + at, 1 + rng() % 40, static_cast<std::uint8_t>(rng())); break;
            // The end is clipped to the buffer, as an erasure that starts near the end could
            // otherwise reach past it.
            default: out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + 1 + rng() % 30)); break;
        }
    }
    return out;
}

// Gathers the sound patches: a fixed example, one put together by PatchBuilder and three made by
// `tavisto make`. It draws from the same generator as Derive, so adding a base or changing a size
// here also changes the random cases that a given seed yields.
std::vector<Base> MakeBases(const std::string& tavisto, const fs::path& work, std::mt19937& rng) {
    std::vector<Base> bases;
    {
        Base b{"worked", mdftest::WorkedExamplePatch(), mdftest::WorkedExampleOld(), mdftest::WorkedExampleNew()};
        bases.push_back(b);
    }
    {
        Base b;
        b.name = "builder";
        b.old = Pseudo(rng, 1024);
        std::string keep(48, '1');
        // Zeros go to positions 0, 5, ... 45, ten in all, to match the ten literal bytes handed to
        // PatchOld below.
        for (std::size_t i = 0; i < keep.size(); i += 5) keep[i] = '0';
        mdftest::PatchBuilder p(64);
        p.Owner("Zandrel Ltd.").Info1("Vorlane 1.1").Info2("full version").Info3("Read the notes first.");
        p.CopyOld().PatchOld(keep, mdftest::ToBytes("0123456789")).SeekOld(700).CopyLiteral(Pseudo(rng, 40))
            .CopyOld(20).SeekOld(3, 16);
        // The builder works out NEW along with the file, so this base doesn't depend on `tavisto
        // make`.
        const mdftest::Built built = p.Build(b.old);
        b.patch = built.file;
        b.made = built.expectedNew;
        bases.push_back(b);
    }
    // Block sizes 16, the maker's default and 256. The 300-character third text needs more than
    // one byte for its length, so both bytes of that field are in use.
    for (const auto& [name, size, options] :
         std::vector<std::tuple<std::string, std::size_t, std::vector<std::string>>>{
             {"made16", 700, {"--block-size", "16", "--owner", "Zandrel Ltd.", "--info3", "notes"}},
             {"made", 6000, {"--info1", "Vorlane", "--info2", "1.1"}},
             {"made256", 3000, {"--block-size", "256", "--info3", std::string(300, 'i')}}}) {
        Base b;
        b.name = name;
        b.old = Pseudo(rng, size);
        b.made = Edited(rng, b.old);
        // Without its patch a base yields no cases, so a failed make ends the whole program with
        // 2, apart from the 1 that stands for broken rules. No worker threads run yet at this
        // point.
        if (!MakePatch(tavisto, work / ("make-" + name), b.old, b.made, options, &b.patch)) {
            std::fprintf(stderr, "tavisto_hostile: tavisto make failed for the %s patch\n", name.c_str());
            std::exit(2);
        }
        bases.push_back(b);
    }
    return bases;
}

// The writing counterpart of Get: a field that doesn't fit in the file is left alone, and the file
// never grows.
void Put(Bytes& f, std::size_t at, std::uint64_t v, int size) {
    if (f.size() >= at + size) mdftest::PutLE(f, at, v, size);
}

// Builds the full list of cases in a fixed order. The cases point into `bases` and into the static
// list below, so the caller must keep `bases` alive and unchanged until the last case has run.
std::vector<Case> Derive(const std::vector<Base>& bases, std::mt19937& rng) {
    std::vector<Case> cases;
    // Takes the file by value: callers pass a copy when they go on changing it for the next case
    // and move it on the last one. `b` must be an element of a lasting list, since its address is
    // stored.
    auto add = [&](const std::string& cls, const Base& b, const std::string& what, Bytes f) {
        cases.push_back({cls, b.name + "/" + what, std::move(f), &b});
    };
    struct Field {
        const char* name;
        std::size_t at;
        int size;
    };
    const Field fields[] = {{"ownerNameLength", kOwnerNameLength, 1}, {"oldCrc", kOldCrc, 4},
                            {"infoText1Length", kInfoText1Length, 1}, {"accessTime", kAccessTime, 4},
                            {"modifyTime", kModifyTime, 4},           {"newCrc", kNewCrc, 4},
                            {"infoText2Length", kInfoText2Length, 1}, {"blockSize", kBlockSize, 2},
                            {"newSize", kNewSize, 4},                 {"controlLength", kControlLength, 4},
                            {"operationCount", kOperationCount, 4},   {"dataOffset", kDataOffset, 4},
                            {"infoText3Length", kInfoText3Length, 2}, {"passwordHash", kPasswordHash, 4}};

    // The loop variable has to be a reference: `add` stores its address, and a copy would be gone
    // after each round.
    for (const Base& b : bases) {
        const Bytes& p = b.patch;
        // Truncation at every offset of the small patches, every 7th of the large one.
        const std::size_t step = p.size() <= 2048 ? 1 : 7;
        // Starts with an empty file and stops before the full size, so the sound patch itself is
        // not a case.
        for (std::size_t n = 0; n < p.size(); n += step)
            add("truncated", b, "cut" + std::to_string(n), Bytes(p.begin(), p.begin() + n));

        // Each header field at 0, 1, its maximum, one past and one short of
        // the value the file needs, and a few named values.
        for (const Field& fd : fields) {
            const std::uint64_t max = fd.size == 1 ? 0xFF : fd.size == 2 ? 0xFFFF : 0xFFFFFFFFu;
            const std::uint64_t have = Get(p, fd.at, fd.size);
            // The mask keeps the neighbours within the field: with 0 in a one-byte field, one less
            // becomes 255. The set drops values that coincide, so no case appears twice.
            std::set<std::uint64_t> values{0, 1, max, (have + 1) & max, (have - 1) & max};
            if (fd.at == kBlockSize) values.insert({257, 65535, 256, 255});
            if (fd.at == kInfoText3Length) values.insert({2047, 2048, 65535});
            // The header strings reaching one byte past the end of the file.
            if (fd.at == 10 || fd.at == 19 || fd.at == 40 || fd.at == kInfoText3Length) {
                // Lengthens this string by all that follows the header strings, plus one. In a
                // file of 200 bytes with the control stream at 184 and a length of 12, that is 200
                // - 184 + 12 + 1 = 29, which moves the end of the strings to 201. A value too
                // large for the field is left out.
                const std::uint64_t past = p.size() - ControlOffset(p) + have + 1;
                if (past <= max) values.insert(past);
            }
            // A data section that starts right at the end of the file, one that starts a byte past
            // it, and one that overlaps the control stream from its first byte.
            if (fd.at == kDataOffset) values.insert({p.size(), p.size() + 1, ControlOffset(p)});
            // The first value makes the control stream end one byte past the file.
            if (fd.at == kControlLength) values.insert({p.size() - ControlOffset(p) + 1, 0x7FFFFFFF});
            // The largest signed 32-bit value and the one after it, where a size held in a signed
            // integer would turn negative, and twice the true size.
            if (fd.at == kNewSize) values.insert({0x7FFFFFFF, 0x80000000u, have * 2});
            for (std::uint64_t v : values) {
                // The field's own value would give the sound patch again.
                if (v == have) continue;
                Bytes f = p;
                Put(f, fd.at, v, fd.size);
                add("header", b, std::string(fd.name) + "=" + std::to_string(v), std::move(f));
            }
        }
        // Magic and version bytes.
        for (std::size_t at = 0; at < 9; ++at) {
            Bytes f = p;
            f[at] ^= 0x01;
            add("magic-version", b, "byte" + std::to_string(at), std::move(f));
        }

        const std::size_t control = ControlOffset(p);
        const std::uint32_t controlLength = Get(p, kControlLength, 4);
        const std::uint32_t dataOffset = Get(p, kDataOffset, 4);
        const std::uint32_t ops = Get(p, kOperationCount, 4);
        // Control stream cut short: the bytes removed, the header told or not.
        for (std::uint32_t k = 1; k <= std::min<std::uint32_t>(controlLength, 24); ++k) {
            // With the stream at 184, length 10 and data at 194, k = 3 removes bytes 191 to 193.
            // The stale case still claims 10 and 194, so the last three control bytes are now data
            // bytes; the told case says 7 and 191, so only the operations are missing.
            Bytes f = p;
            f.erase(f.begin() + control + controlLength - k, f.begin() + control + controlLength);
            add("control-short", b, "cut" + std::to_string(k) + "-stale", f);
            Put(f, kControlLength, controlLength - k, 4);
            Put(f, kDataOffset, dataOffset - k, 4);
            add("control-short", b, "cut" + std::to_string(k) + "-told", std::move(f));
        }
        for (std::uint32_t extra : {1u, 2u, 8u, 1000u, 0xFFFFu}) {
            Bytes f = p;
            // The stream stays as it is while the header claims more operations than were written.
            Put(f, kOperationCount, ops + extra, 4);
            add("control-short", b, "ops+" + std::to_string(extra), std::move(f));
        }
        // Control stream padded: zero, one and random bytes after it.
        for (std::uint32_t k : {1u, 3u, 16u, 255u}) {
            for (int fill = 0; fill < 3; ++fill) {
                Bytes pad(k);
                for (auto& x : pad) x = fill == 0 ? 0x00 : fill == 1 ? 0xFF : static_cast<std::uint8_t>(rng());
                Bytes f = p;
                // Four cases come from this one file, each keeping the header changes of the one
                // before: none, the control length, the data offset, then the operation count.
                // With only the length raised, the stale data offset points at the padding, inside
                // the control stream.
                f.insert(f.begin() + control + controlLength, pad.begin(), pad.end());
                const std::string what = "pad" + std::to_string(k) + "x" + std::to_string(fill);
                add("control-padded", b, what + "-stale", f);
                Put(f, kControlLength, controlLength + k, 4);
                add("control-padded", b, what + "-length", f);
                Put(f, kDataOffset, dataOffset + k, 4);
                add("control-padded", b, what + "-told", f);
                // Raises the count as well, by 12 for three bytes of padding, so that the padding
                // is there to be taken for operations.
                Put(f, kOperationCount, ops + k * 4, 4);
                add("control-padded", b, what + "-ops", std::move(f));
            }
        }
        // Data section cut short.
        if (dataOffset < p.size()) {
            const std::size_t data = p.size() - dataOffset;
            // A long section is cut in about 64 steps, a short one byte by byte: 1000 bytes give a
            // step of 15 and 67 cases.
            for (std::size_t k = 1; k <= data; k += (data > 64 ? data / 64 : 1))
                add("data-short", b, "cut" + std::to_string(k), Bytes(p.begin(), p.end() - k));
        }
        // Random damage: bytes and bits changed, bytes inserted or dropped.
        for (int i = 0; i < 500; ++i) {
            Bytes f = p;
            const int edits = 1 + static_cast<int>(rng() % 4);
            // An edit may drop the last byte, after which there is no position left to draw.
            for (int e = 0; e < edits && !f.empty(); ++e) {
                const std::size_t at = rng() % f.size();
                switch (rng() % 4) {
                    // This may draw the value already there, so a damaged file can equal the sound
                    // patch. That does no harm, since RunCase doesn't demand that a case fails.
                    case 0: f[at] = static_cast<std::uint8_t>(rng()); break;
                    case 1: f[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                    case 2: f.insert(f.begin() + at, static_cast<std::uint8_t>(rng())); break;
                    default: f.erase(f.begin() + at); break;
                }
            }
            add("random", b, "r" + std::to_string(i), std::move(f));
        }
    }

    // SeekOld past the end of OLD, with a correct oldCrc so the build runs.
    static std::vector<Base> seekBases;
    // Static because the returned cases point into it. A second call of Derive would empty it and
    // leave the cases of the first one dangling.
    seekBases.clear();
    // The loops add 3 sizes x 4 offsets x 4 variants = 48 entries. The reserve keeps push_back
    // from moving them, which would break the addresses already stored in cases; raise it when the
    // loops grow beyond 64.
    seekBases.reserve(64);
    for (std::size_t oldSize : {8u, 100u, 1000u}) {
        const Bytes old = Pseudo(rng, oldSize);
        for (std::uint32_t offset :
             {std::uint32_t(oldSize), std::uint32_t(oldSize + 1), std::uint32_t(oldSize + 255), 0xFFFFFFu}) {
            // What follows the seek: 0 nothing, 1 a copy from OLD, 2 a block mixing OLD and
            // literal bytes, 3 nothing, but with 1 in place of 16 as the seek's second argument.
            for (int next = 0; next < 4; ++next) {
                mdftest::PatchBuilder pb(16);
                pb.CopyOld(4).SeekOld(offset, next == 3 ? 1 : 16);
                if (next == 1) pb.CopyOld();
                if (next == 2) pb.PatchOld("1010101010101010", mdftest::ToBytes("abcdefgh"));
                const mdftest::Built built = pb.Build(old);
                seekBases.push_back({"seek", built.file, old, built.expectedNew});
                add("seek-past-old", seekBases.back(),
                    std::to_string(oldSize) + "@" + std::to_string(offset) + "+" + std::to_string(next), built.file);
            }
        }
    }
    return cases;
}

// Results by class and command.
struct Tally {
    // Guards the results the workers write through Fail and Count. `cases` is filled before the
    // threads start, and the report reads everything after they are joined, so neither takes the
    // lock.
    std::mutex mu;
    std::map<std::string, std::map<std::string, std::map<int, int>>> counts;  // class -> command -> exit -> n
    std::map<std::string, int> cases;
    std::vector<std::string> failures;
    double slowest = 0;
    std::string slowestRun;
};

// Runs cases and judges them. One Runner serves all threads: its settings stay fixed during the
// run, the tally has its lock, and each thread works in its own slot folder.
struct Runner {
    std::string tavisto;
    fs::path work, keep;
    double limit = 5;
    // Counts positions in the chosen list, not in the full one. 0 or less turns install off.
    int installEvery = 10;
    Tally tally;

    // Records a broken rule; a case can be recorded several times. The lock is held while the
    // files are saved too, so two threads don't write there at once. It isn't recursive, so don't
    // call Fail or Count from in here.
    void Fail(const Case& c, const std::string& what) {
        std::lock_guard<std::mutex> lock(tally.mu);
        tally.failures.push_back(c.cls + " " + c.name + ": " + what);
        if (!keep.empty()) {
            std::string safe = c.cls + "-" + c.name;
            // Makes one plain file name of it: class "header" with name "made/newSize=0" becomes
            // "header-made_newSize_0". The slash matters most, as it would name a subfolder.
            for (char& ch : safe)
                if (ch == '/' || ch == '=' || ch == '@' || ch == '+') ch = '_';
            fs::create_directories(keep);
            WriteBytes(keep / (safe + ".mdf"), c.patch);
            WriteBytes(keep / (safe + ".old"), c.base->old);
        }
    }
    void Count(const Case& c, const std::string& command, const Ended& e) {
        std::lock_guard<std::mutex> lock(tally.mu);
        ++tally.counts[c.cls][command][e.status];
        if (e.seconds > tally.slowest) {
            tally.slowest = e.seconds;
            tally.slowestRun = command + " " + c.cls + " " + c.name;
        }
    }

    // One command over the case's files; the checks every run shares.
    Ended RunOne(const Case& c, const fs::path& dir, const fs::path& logs, const std::string& command,
                 std::vector<std::string> args, const std::set<int>& allowed) {
        args.insert(args.begin(), tavisto);
        Options o;
        o.dir = dir;
        // The logs lie outside `dir`, or the comparisons of its contents in RunCase would see them
        // as stray files.
        o.out = logs / "out";
        o.err = logs / "err";
        const Ended e = Run(args, o, limit);
        Count(c, command, e);
        // A run that was stopped has no exit code of its own worth judging, so only the timeout is
        // reported.
        if (e.timedOut) Fail(c, command + " did not end within " + std::to_string(limit) + " s");
        else if (!allowed.count(e.status)) Fail(c, command + " exit " + std::to_string(e.status));
        // Must be read before the next command, which logs to the same path.
        const std::string err = ReadText(logs / "err");
        if (HasSanitizerReport(err)) Fail(c, command + " sanitizer report: " + err.substr(0, 300));
        // The texts that info shows come from the patch, so control bytes in them must not reach
        // the output. Newline is the one exception; tab and carriage return count as failures. The
        // cast keeps bytes from 0x80 up from comparing as negative, and so below 0x20, where char
        // is signed.
        if (command == "info") {
            for (char ch : ReadText(logs / "out"))
                if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || ch == 0x7F) {
                    Fail(c, "info printed a control byte");
                    break;
                }
        }
        return e;
    }

    // Runs apply, then info and check, on one case and compares the folder with its first state
    // after each stage. `index` only decides whether install runs as well.
    void RunCase(const Case& c, std::size_t index, const fs::path& slot) {
        const fs::path dir = slot / "d", logs = slot / "logs";
        // The slot is used again for each case of its thread, so what the last one left must go
        // first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_directories(logs);
        WriteBytes(dir / "patch.mdf", c.patch);
        WriteBytes(dir / "old.bin", c.base->old);
        const Tree inputs = ReadTree(dir);

        const Ended apply = RunOne(c, dir, logs, "apply", {"apply", "patch.mdf", "old.bin", "new.bin"},
                                   {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12});
        // NEW is taken out of the tree first; what remains must equal the inputs exactly. `made`
        // stays empty when there is no NEW.
        Tree after = ReadTree(dir);
        Bytes made;
        if (auto it = after.find("new.bin"); it != after.end()) {
            made = it->second;
            after.erase(it);
        } else if (apply.status == 0) {
            Fail(c, "apply gave 0 without NEW");
        }
        if (after != inputs) Fail(c, "apply changed its inputs or wrote something besides NEW");
        // Measured against the header of the case itself, not the base's NEW: a patch with, say, a
        // changed time field may still apply and is then held to what it records.
        if (apply.status == 0 && (mdftest::ReferenceCrc32(made) != Get(c.patch, 32, 4) ||
                                  made.size() != Get(c.patch, kNewSize, 4)))
            Fail(c, "apply gave 0 but NEW has not the recorded size and checksum");
        if ((apply.status == 1 || apply.status == 9) && fs::exists(dir / "new.bin"))
            Fail(c, "apply left the unverified NEW");
        // Has to come before info and check, as the comparison after them expects the two inputs
        // alone.
        fs::remove(dir / "new.bin");

        RunOne(c, dir, logs, "info", {"info", "patch.mdf"}, {0, 1});
        // The rule below works one way: check may reject a patch that applies, but may not accept
        // one that doesn't.
        const Ended check = RunOne(c, dir, logs, "check", {"check", "patch.mdf", "old.bin"}, {0, 1});
        if (ReadTree(dir) != inputs) Fail(c, "info or check changed a file");
        // A patch the checker calls sound from this OLD must apply.
        if (check.status == 0 && apply.status != 0)
            Fail(c, "check found the patch sound, apply gave " + std::to_string(apply.status));

        // Passes on the outcome of apply, which install is then measured against.
        if (installEvery > 0 && index % installEvery == 0) RunInstall(c, slot, logs, apply.status, made);
    }

    // The patch as oldpatch.mdf next to a sound newpatch.mdf for another OLD.
    void RunInstall(const Case& c, const fs::path& slot, const fs::path& logs, int applied, const Bytes& made) {
        const fs::path prog = slot / "prog", target = slot / "target";
        LayOutInstall(slot, c.patch, OtherPatch(), {{"notes.doc", mdftest::ToBytes("side file")}},
                      {{"app.exe", c.base->old}});
        // Taken after the layout and before the run; a failed install must leave both folders
        // equal to these.
        const Tree progBefore = ReadTree(prog), targetBefore = ReadTree(target);

        Options o;
        // The command names its files relative to the slot, so it has to start there.
        o.dir = slot;
        o.out = logs / "out";
        o.err = logs / "err";
        const Ended e = Run({tavisto, "install", "--target", "target/app.exe", "--from", "prog"}, o, limit);
        Count(c, "install", e);
        if (e.timedOut) Fail(c, "install did not end within the limit");
        else if (e.status > 3) Fail(c, "install exit " + std::to_string(e.status));
        if (HasSanitizerReport(ReadText(logs / "err"))) Fail(c, "install sanitizer report");
        const Tree progAfter = ReadTree(prog), targetAfter = ReadTree(target);
        // Install must agree with the earlier apply in both directions: it succeeds exactly when
        // apply gave 0. On success the target holds the bytes apply produced and the side file,
        // nothing else, and both patch files are gone from the program folder.
        if (e.status == 0) {
            if (applied != 0) Fail(c, "install succeeded where apply gave " + std::to_string(applied));
            Tree want = {{"app.exe", made}, {"notes.doc", mdftest::ToBytes("side file")}};
            if (targetAfter != want) Fail(c, "install gave 0 but the target folder is not NEW and the side file");
            if (progAfter.count("oldpatch.mdf") || progAfter.count("newpatch.mdf"))
                Fail(c, "install gave 0 but kept a patch file");
        } else {
            if (applied == 0) Fail(c, "install failed where apply succeeded");
            if (targetAfter != targetBefore) Fail(c, "a failed install changed the target folder");
            if (progAfter != progBefore) Fail(c, "a failed install changed the program folder");
        }
    }
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tavisto_hostile --tavisto PATH [--seed N] [--jobs N] [--limit SECONDS]\n"
                 "                       [--install-every K] [--sample N] [--work DIR] [--keep DIR]\n");
    return 64;
}

}  // namespace

// Builds all cases in one thread, shares them out to the workers, then prints the table. Gives 0
// when no rule was broken, 1 when one was, 2 when the setup failed and 64 for wrong usage.
int main(int argc, char** argv) {
    Runner r;
    unsigned seed = 1;
    // hardware_concurrency may give 0, and 1 / 2 is 0 as well; at least one worker is needed or no
    // case would run.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::size_t sample = 0;
    fs::path work;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last argument standing alone is an error.
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        // Made absolute because the commands run from the case folders, where a relative path
        // would lead elsewhere.
        if (a == "--tavisto") r.tavisto = fs::absolute(v).string();
        else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--jobs") jobs = std::max(1u, static_cast<unsigned>(std::strtoul(v, nullptr, 10)));
        else if (a == "--limit") r.limit = std::strtod(v, nullptr);
        else if (a == "--install-every") r.installEvery = std::atoi(v);
        else if (a == "--sample") sample = std::strtoul(v, nullptr, 10);
        else if (a == "--work") work = v;
        else if (a == "--keep") r.keep = fs::absolute(v);
        else return Usage();
    }
    if (r.tavisto.empty()) return Usage();
    const bool ownWork = work.empty();
    if (ownWork) {
        work = MakeWork("tavisto-hostile", true);
        if (work.empty()) return 2;
    }
    r.work = work;

    // One generator serves both steps below, before any thread starts, so the number of jobs has
    // no influence on the cases.
    std::mt19937 rng(seed);
    const std::vector<Base> bases = MakeBases(r.tavisto, work, rng);
    std::vector<Case> all = Derive(bases, rng);
    std::vector<const Case*> chosen;
    // Rounded down, so a sample can be larger than asked: 5000 cases with a sample of 300 give a
    // stride of 16 and 313 runs. A sample of 0 means all and must not reach the division.
    const std::size_t stride = sample == 0 || sample >= all.size() ? 1 : all.size() / sample;
    // Pointers into `all`, which must not change from here on.
    for (std::size_t i = 0; i < all.size(); i += stride) chosen.push_back(&all[i]);
    for (const Case* c : chosen) ++r.tally.cases[c->cls];

    // Hands out the positions: the increment is atomic, so each case goes to one worker, and a
    // thread that finishes early simply takes the next.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) {
        threads.emplace_back([&, j] {
            // A folder for each worker, as RunCase wipes and fills it without any lock.
            const fs::path slot = work / ("w" + std::to_string(j));
            for (std::size_t i; (i = next++) < chosen.size();) r.RunCase(*chosen[i], i, slot);
        });
    }
    for (std::thread& t : threads) t.join();
    // Only after the join, as the workers still use the folder until then. A folder given with
    // --work is kept.
    if (ownWork) fs::remove_all(work);

    std::printf("seed %u, %zu cases from %zu real patches (", seed, chosen.size(), bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i)
        std::printf("%s%s %zu bytes", i ? ", " : "", bases[i].name.c_str(), bases[i].patch.size());
    std::printf(")\n\n");
    std::printf("| class | cases | apply (exit x runs) | info | check | install |\n|---|---|---|---|---|---|\n");
    std::map<std::string, std::map<int, int>> totals;
    for (const auto& [cls, n] : r.tally.cases) {
        std::printf("| %s | %d", cls.c_str(), n);
        for (const char* command : {"apply", "info", "check", "install"}) {
            std::string cell;
            // Looking up a command that never ran for this class adds an empty entry, which prints
            // as "-"; install is often like that, since it runs for a share of the cases only.
            for (const auto& [status, count] : r.tally.counts[cls][command]) {
                cell += (cell.empty() ? "" : ", ") + std::to_string(status) + " x" + std::to_string(count);
                totals[command][status] += count;
            }
            std::printf(" | %s", cell.empty() ? "-" : cell.c_str());
        }
        std::printf(" |\n");
    }
    std::printf("| **all** | %zu", chosen.size());
    for (const char* command : {"apply", "info", "check", "install"}) {
        std::string cell;
        for (const auto& [status, count] : totals[command])
            cell += (cell.empty() ? "" : ", ") + std::to_string(status) + " x" + std::to_string(count);
        std::printf(" | %s", cell.empty() ? "-" : cell.c_str());
    }
    std::printf(" |\n\nslowest run: %.2f s (%s); limit %.0f s\n", r.tally.slowest, r.tally.slowestRun.c_str(),
                r.limit);
    std::printf("failures: %zu\n", r.tally.failures.size());
    // The list stops at 50, while the count above it is the full number.
    for (std::size_t i = 0; i < r.tally.failures.size() && i < 50; ++i)
        std::printf("  %s\n", r.tally.failures[i].c_str());
    return r.tally.failures.empty() ? 0 : 1;
}
