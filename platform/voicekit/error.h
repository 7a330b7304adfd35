#pragma once
// Failures of the voice layer. Every operation reports a failure by throwing one of these; all
// derive from std::exception, so a caller may catch them together.
#include <stdexcept>
#include <string>

namespace voicekit {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The object is not in a state that allows the operation (engine not started, streams open...).
class StateError : public Error {
public:
    using Error::Error;
};

// An argument is out of range or names something that does not exist.
class ArgumentError : public Error {
public:
    using Error::Error;
};

// The sound-device layer refused (no such device, wrong direction, stream failure).
class DeviceError : public Error {
public:
    using Error::Error;
};

// A socket could not be made, bound, joined or configured.
class NetworkError : public Error {
public:
    using Error::Error;
};

class CodecError : public Error {
public:
    using Error::Error;
};

class SrtpError : public Error {
public:
    using Error::Error;
};

}  // namespace voicekit
