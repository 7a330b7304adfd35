#pragma once
// SRTP's AES counter mode and HMAC-SHA1 on OpenSSL, plugged into libsrtp2 in place of its own
// (which, as Debian builds it, goes through NSS and makes a key context for every packet). The
// contexts are made once per session key; a packet only sets the counter and runs the cipher.

namespace voicekit::detail {

// Registers both once per process, after srtp_init(). Each runs libsrtp2's known-answer test
// as it is registered; false (and libsrtp2's own kept) when either is refused.
bool InstallSrtpCrypto();
// Whether both are in use.
bool SrtpCryptoInstalled();

}  // namespace voicekit::detail
