#pragma once
// The WinUSB library binding: loaded at start, released at exit. Nothing calls its entry points;
// the PRYL is reached through its serial port.
#include <cstddef>
#include <cstdint>

// An interface opened by WinUsb_Initialize.
using WINUSB_INTERFACE_HANDLE = void*;

struct _WINUSB_SETUP_PACKET {
  std::uint8_t RequestType_UNTESTED_DO_NOT_USE;
  std::uint8_t Request_UNTESTED_DO_NOT_USE;
  std::uint16_t Value_UNTESTED_DO_NOT_USE;
  std::uint16_t Index_UNTESTED_DO_NOT_USE;
  std::uint16_t Length_UNTESTED_DO_NOT_USE;
};
static_assert(sizeof(_WINUSB_SETUP_PACKET) == 8);
static_assert(offsetof(_WINUSB_SETUP_PACKET, Value_UNTESTED_DO_NOT_USE) == 2);
static_assert(offsetof(_WINUSB_SETUP_PACKET, Length_UNTESTED_DO_NOT_USE) == 6);

enum USBD_PIPE_TYPE : std::uint32_t {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

struct _WINUSB_PIPE_INFORMATION {
  std::uint32_t PipeType;  // a USBD_PIPE_TYPE
  std::uint16_t PipeId;
  std::uint16_t MaximumPacketSize;
  std::uint16_t Interval;
};
static_assert(sizeof(_WINUSB_PIPE_INFORMATION) == 12);
static_assert(offsetof(_WINUSB_PIPE_INFORMATION, PipeId) == 4);
static_assert(offsetof(_WINUSB_PIPE_INFORMATION, MaximumPacketSize) == 6);
static_assert(offsetof(_WINUSB_PIPE_INFORMATION, Interval) == 8);

// Serves as both the interface descriptor and the configuration descriptor.
struct DESCRIPTOR {
  std::uint8_t Length;
  std::uint8_t DescriptorType;
  std::uint8_t Data[1001];
};
static_assert(sizeof(DESCRIPTOR) == 1003);
static_assert(offsetof(DESCRIPTOR, Data) == 2);

// Runs once from module initialisation, before the application object is initialised. A missing
// library is reported in a message box and start-up goes on; a library without one of the entry
// points ends start-up with an assertion failure.
void LoadDLL();
// The exit routine LoadDLL installs: reinstalls the one it replaced, then releases the library.
void NewExit();
