// IDataCrypt: the data-protection interface through which protected IPC messages encrypt and
// decrypt their values with the session key. Crosses Common (messages) and CommonCrypt (keys).
#pragma once

#include <memory>

// Buffers returned by the ...Alloc operations belong to the caller, who gives them back through
// CryptMemFree of the same object. An object is used by one thread at a time; its owner ends it
// with DestroyDataCrypt.
class IDataCrypt
{
public:
    // The protected form into the caller's buffer: outLength is the buffer size on entry and the
    // bytes written on success; a null or too small buffer gets the size needed and
    // DATACRYPT_ERROR_INSUFFICIENT_BUFFER.
    [[nodiscard]] virtual long EncryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                                           unsigned int& outLength) = 0;
    // Sets out to null and outLength to 0 first. Null data or length 0:
    // DATACRYPT_ERROR_BAD_PARAMETER. Otherwise out holds the serialized protected form (longer
    // than the input); the key manager's failures pass through.
    [[nodiscard]] virtual long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                                unsigned int& outLength) = 0;
    // Texts are protected with their terminator; lengths are in bytes, also for wide texts.
    [[nodiscard]] virtual long EncryptString(const char* text, unsigned char* out, unsigned int& outLength) = 0;
    [[nodiscard]] virtual long EncryptString(const wchar_t* text, unsigned char* out, unsigned int& outLength) = 0;
    [[nodiscard]] virtual long EncryptStringAlloc(const char* text, unsigned char*& out, unsigned int& outLength) = 0;
    [[nodiscard]] virtual long EncryptStringAlloc(const wchar_t* text, unsigned char*& out,
                                                  unsigned int& outLength) = 0;
    // The plain bytes into the caller's buffer, with the buffer rules of EncryptData; the size
    // needed may exceed the plaintext by one cipher block.
    [[nodiscard]] virtual long DecryptData(const unsigned char* data, unsigned int length, unsigned char* out,
                                           unsigned int& outLength) = 0;
    // The inverse; a form that does not decrypt gives the component's code and no buffer.
    [[nodiscard]] virtual long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                                                unsigned int& outLength) = 0;
    // DecryptData and DecryptDataAlloc for texts protected by EncryptString; the result ends with
    // the terminator and its length is in bytes.
    [[nodiscard]] virtual long DecryptString(const unsigned char* data, unsigned int length, char* out,
                                             unsigned int& outLength) = 0;
    [[nodiscard]] virtual long DecryptString(const unsigned char* data, unsigned int length, wchar_t* out,
                                             unsigned int& outLength) = 0;
    [[nodiscard]] virtual long DecryptStringAlloc(const unsigned char* data, unsigned int length, char*& out,
                                                  unsigned int& outLength) = 0;
    [[nodiscard]] virtual long DecryptStringAlloc(const unsigned char* data, unsigned int length, wchar_t*& out,
                                                  unsigned int& outLength) = 0;
    // Releases a buffer of an ...Alloc operation, zeroing it first when wipe is true; null is
    // ignored; returns 0.
    virtual long CryptMemFree(void* buffer, bool wipe) = 0;
    // Destroys the object; the owner's last use of it.
    virtual void DestroyDataCrypt() = 0;

    // The factory type through which protected messages make their object.
    using PFDataCryptCreate = long (*)(IDataCrypt*& dataCrypt);

protected:
    virtual ~IDataCrypt() = default;
};

// A data-protection factory: makes an IDataCrypt in out and returns 0, or sets out to null and
// returns its failure code.
using DataCryptFactory = long (*)(IDataCrypt*& out);

// Owner of a data-protection object: ends it through DestroyDataCrypt.
struct DataCryptDeleter
{
    void operator()(IDataCrypt* crypt) const
    {
        if (crypt != nullptr) crypt->DestroyDataCrypt();
    }
};
using DataCryptPtr = std::unique_ptr<IDataCrypt, DataCryptDeleter>;
