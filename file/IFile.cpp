/*
 * Supplies the default PutByte, built on the derived class's Write.
 */
#include "file/IFile.h"

namespace yq {

int IFile::PutByte(int value) {
    const unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    return Write(&byte, 1, 1) == 1 ? 1 : 0;
}

}  // namespace yq
