// CCEvent: an event on a pipe of its own, optionally watching one descriptor.
// Part of the runtime foundation in vpn/Common/IPC.
#pragma once

#include <atomic>
#include <cstdint>

#include "IPC/IEventCB.h"
#include "IPC/ISignalable.h"

class CEventList;

// SetEvent and Signal may be called from any thread. Everything else belongs to the one thread
// that waits on the event or services its list. Signals are not counted: any number of them
// before a reset wake one wait.
class CCEvent : public ISignalable
{
public:
    enum EVENT_TYPE : unsigned int
    {
        EVENT_TYPE_STAND_ALONE = 0,       // waited on with WaitEvent; never on a list
        EVENT_TYPE_ALWAYS = 1,            // its list always waits on it
        EVENT_TYPE_PENDING_OPERATION = 2, // its list waits on it only while an operation is pending
    };
    enum EVENT_HANDLE_TYPE : unsigned int
    {
        EVENT_HANDLE_READ = 0,            // the descriptor is watched for readability
        EVENT_HANDLE_WRITE = 1,           // the descriptor is watched for writability
        EVENT_HANDLE_NONE = 0xFFFFFFFFU,  // no descriptor
    };
    using Callback = void (*)(void* context, int parameter);

    // Every constructor sets result (0 or a code); the object must be destroyed either way.
    // name only labels the event in logs of the caller; it is not kept.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback callback, void* context,
            std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind, const char* name);
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
            std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind, const char* name);
    // A stand-alone event without callback.
    CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE kind, const char* name);
    ~CCEvent() override;
    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;

    EVENT_TYPE GetEventType() const { return m_type; }
    void SetOperationPending() { m_operationPending = true; }
    bool IsOperationPending() const { return m_operationPending; }
    // EVENT_ERROR_BAD_PARAMETER for a descriptor below 1 or an unknown kind.
    [[nodiscard]] long SetDescriptor(int descriptor, EVENT_HANDLE_TYPE kind);
    int GetDescriptor() const { return m_descriptor; }
    EVENT_HANDLE_TYPE GetDescriptorKind() const { return m_descriptorKind; }
    int GetReadDescriptor() const { return m_pipe[0]; }

    // Signals the event; EVENT_ERROR_SET_FAILED (logged when logFailure) when the pipe refused.
    long SetEvent(bool logFailure = true);
    void Signal() override;
    // Clears the pending flag and consumes every signal.
    [[nodiscard]] long ResetEvent();
    // Blocks up to ms (0xFFFFFFFF: about 49.7 days) until signalled or the descriptor is ready,
    // then handles the event; EVENT_ERROR_WAIT_TIMEOUT on time-out. alertable is ignored here.
    [[nodiscard]] long WaitEvent(unsigned int ms, bool runCallback, bool alertable = false);
    // Resets the event and, when asked, runs its callback; EVENT_ERROR_NO_CALLBACK without one.
    [[nodiscard]] long processSignaledEvent(bool runCallback);
    // Joins (list not null) or leaves (null) a list; called by the list.
    [[nodiscard]] long setEventList(CEventList* list);
    CEventList* GetEventList() const { return m_pEventList; }

private:
    // The two list constructors: exactly one of function and object is expected.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback function, IEventCB* object, void* context,
            std::uint64_t parameter, int descriptor, EVENT_HANDLE_TYPE kind);
    [[nodiscard]] long basicConstructor(CEventList* list);
    [[nodiscard]] long createPipe();
    bool hasCallback() const { return m_pCallbackObject != nullptr || m_pCallback != nullptr; }
    void closePipe();

    friend class CEventList;

    CEventList* m_pEventList = nullptr;
    // The list's wait serial when the event joined; an event that joined during a handling pass
    // was not part of that pass's wait.
    std::uint64_t m_joinSerial = 0;
    EVENT_TYPE m_type = EVENT_TYPE_STAND_ALONE;
    IEventCB* m_pCallbackObject = nullptr;
    Callback m_pCallback = nullptr;
    void* m_pContext = nullptr;
    std::uint64_t m_parameter = 0;
    bool m_operationPending = false;
    // Set after each signal is written: a reset with none since the last one has nothing to
    // drain and skips the read, as when a watched descriptor alone woke the wait. A signal
    // written while a reset runs may be drained now or stay for the next wait, as one written
    // just after the reset would.
    std::atomic<bool> m_signalled{false};
    int m_pipe[2] = {-1, -1};
    int m_descriptor = 0;
    EVENT_HANDLE_TYPE m_descriptorKind = EVENT_HANDLE_NONE;
};
