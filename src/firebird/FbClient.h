#pragma once

#include <firebird/Interface.h>

namespace vorlen {

// The entry points of the Firebird client library, looked up once for the whole process.
class FbClient
{
public:
    static Firebird::IMaster* master();
    static Firebird::IProvider* provider();
    static Firebird::IUtil* util();
};

} // namespace vorlen
