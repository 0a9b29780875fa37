// A command record built byte by byte:
//   CommandBuilder(17).I32(1).I32(2).I32(3).Build()  ->  a type-17 KRepCommand of 14 bytes.
// The built bytes are the fields after the size word; Build puts the size word in front, and it
// always equals the allocation.
#pragma once

#include "model/KRepCommand.h"
#include "tests/support/ByteWriter.h"

namespace yq::test {

class CommandBuilder : public ByteWriter<CommandBuilder> {
  public:
    explicit CommandBuilder(int type = 0) : type_(type) {}

    int Type() const { return type_; }
    // A record whose heap block holds the size word and the bytes; the caller (or the table
    // that takes it) owns the block.
    KRepCommand Build() const;

  private:
    int type_;
};

}  // namespace yq::test
