// A replay file opened for reading, in either form: an unpacked file (it starts with the magic
// "YQR") is read where it lies; anything that starts like a zlib stream is inflated by the
// module's own unpacking loop into a scratch file first. Everything after that reads the
// unpacked form through KYQRFile.
#pragma once

#include <memory>
#include <string>

#include "ScratchFile.h"
#include "file/KRepProgress.h"
#include "file/KYQRFile.h"

namespace yqr {

class ReplayInput {
  public:
    enum Status {
        kOk = 0,
        kCannotOpen,  // the file cannot be opened or read (reason in Error())
        kNotReplay,   // neither form, or no replay inside the packed data
        kDamaged,     // the packed data are damaged or cut short; what unpacked can be read
        kNoScratch,   // no scratch file in the temporary folder
    };

    ReplayInput() = default;
    ReplayInput(const ReplayInput&) = delete;
    ReplayInput& operator=(const ReplayInput&) = delete;

    // Opens the file `name` ("-": standard input, copied to a scratch file first); `progress`
    // shows a bar while a packed file inflates. kOk and kDamaged leave File() usable with a
    // complete header. Only a regular file is read: a FIFO or a device is refused at once.
    Status Open(const std::string& name, bool progress);

    // The one-line reason for a status other than kOk, without the "yqr: " prefix.
    const std::string& Error() const { return error_; }
    yq::KYQRFile& File() { return *file_; }
    // True once there is an unpacked form to read (also for packed data that hold no replay).
    bool HasFile() const { return file_ != nullptr; }
    bool WasPacked() const { return packed_; }
    long long InputSize() const { return inputSize_; }
    long long UnpackedSize() const { return unpackedSize_; }
    // The file's name as messages give it.
    const std::string& Path() const { return path_; }
    // Opens the unpacked form again, with its header read, after a reader closed it (File()
    // then is the new object); null when it cannot be opened.
    yq::KYQRFile* Reopen();
    // A packed form of the file for the module's OpenReplay: the input itself when it was
    // packed, otherwise a scratch copy packed by the module. Empty on failure.
    std::string PackedPath();

  private:
    Status Fail(Status status, std::string error);
    Status Unpack(bool progress);

    std::string path_;
    std::string source_;  // the file read: the path given, or the copy of standard input
    std::string error_;
    std::unique_ptr<ScratchFile> stdinCopy_;
    std::unique_ptr<ScratchFile> scratch_;
    std::unique_ptr<ScratchFile> packedCopy_;
    std::unique_ptr<yq::KYQRFile> file_;
    bool packed_ = false;
    long long inputSize_ = 0;
    long long unpackedSize_ = 0;
};

}  // namespace yqr
