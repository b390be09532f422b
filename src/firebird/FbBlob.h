#pragma once

#include <QByteArray>
#include <firebird/Interface.h>

namespace vorlen {

class FbTransaction;

// Blob values as plain bytes. A blob is written first and then bound to a statement by its id.
class FbBlob
{
public:
    // Stores the bytes as a new blob inside the transaction and returns its id.
    static ISC_QUAD write(FbTransaction& transaction, const QByteArray& bytes);
    static QByteArray read(FbTransaction& transaction, const ISC_QUAD& id);
};

} // namespace vorlen
