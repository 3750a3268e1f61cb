/*
 * Declares the packed binary records exchanged with the device library, the pointer types of its
 * 18 entry points and their names. Static assertions pin each record's size and its wide-field
 * offsets, so a field change that shifts the layout fails to compile. The names array is in the
 * same order as the entry-point types. The loader pairs libdcEntryNames[i] with the i-th pointer
 * field when resolving, so the names array and the loader's table must be reordered together.
 */
#pragma once

// The device library "libdc.dll": its data shapes and the 18 entry points, resolved by
// name at run time. Wide strings are NUL-terminated UTF-16 (char16_t here). A result of 0
// is success. The calling convention is the platform's default on this machine.

#include <cstddef>
#include <cstdint>

#define DC_CALL

constexpr uint32_t productCode = 0x1016;

#pragma pack(push, 1)

// One usage and usage-page pair, 4 packed bytes.
struct UsageFilterEntry
{
    uint16_t usage;
    uint16_t usagePage;
};

struct UsageFilter
{
    // Twenty entries of 4 bytes give the 80 bytes asserted below.
    UsageFilterEntry entries[20];
};

// The fixed sizes add up as follows. 40 + 17 + 14 + 2 puts reserved at 73. Adding 1012 puts
// DevicePath at 1085, adding 510 puts HardwareID at 1595, and the last 510 bytes give 2105. With
// packing the UTF-16 fields sit at odd offsets, so they must be read by copying bytes, not through
// a char16_t pointer.
struct DeviceRecord
{
    char DeviceID[40];      // 0
    char Version[17];       // 40
    char SN[14];            // 57
    char MASK[2];           // 71
    // Bytes 73 through 1084; only their count matters to the layout.
    uint8_t reserved[1012]; // 73 .. 1084
    char16_t DevicePath[255]; // 1085, 510 bytes
    char16_t HardwareID[255]; // 1595, 510 bytes
};

struct DeviceTable
{
    // The count of filled records, 2 bytes before the array with no padding.
    uint16_t count;
    // Twenty records of 2105 bytes plus the 2-byte count give 42102.
    DeviceRecord records[20];
};

#pragma pack(pop)

static_assert(sizeof(UsageFilter) == 80, "UsageFilter is 80 bytes");
static_assert(sizeof(DeviceRecord) == 2105, "DeviceRecord is 2105 packed bytes");
static_assert(offsetof(DeviceRecord, DevicePath) == 1085, "DevicePath at 1085");
static_assert(offsetof(DeviceRecord, HardwareID) == 1595, "HardwareID at 1595");
// A mismatch in any pinned number stops the build, not just a run.
static_assert(sizeof(DeviceTable) == 42102, "DeviceTable is 42102 bytes");

// Repeats sizeof(DeviceTable) as an int; the assertion above keeps the two equal.
constexpr int deviceTableSize = 42102;
// Matches the array length of DeviceTable::records.
constexpr int deviceTableMaxRecords = 20;

// Callbacks. The library takes the function address out of the variable during the call.
typedef bool(DC_CALL *DeviceEventCallback)(int32_t eventCode);
// report: address of a pointer to the report; its first 8 bytes are the report.
typedef bool(DC_CALL *DeviceDataCallback)(const uint8_t **report, int32_t unused);

extern "C" {
// Entry-point types, in resolve order.
typedef int(DC_CALL *dcDeviceExist_t)(const char16_t *hardwareId);
// The 80-byte filter is passed by value.
typedef int(DC_CALL *dcDevices_t)(UsageFilter filter, DeviceTable *table, int32_t size);
// Takes the address of a callback variable, not the function itself; the variable must hold the
// function while the call runs.
typedef int(DC_CALL *dcOnDeviceEvent_t)(DeviceEventCallback *callback);
// Nearly every later entry point starts with the same hardware id, device path and product triple,
// as wide strings and a uint32_t.
typedef int(DC_CALL *dconDeviceData_t)(const char16_t *hardwareId, const char16_t *device,
                                       uint32_t product, DeviceDataCallback *callback);
typedef int(DC_CALL *dcAsk_t)(const char16_t *hardwareId, const char16_t *device,
                              uint32_t product, uint8_t *buffer, int32_t size);
// Besides the command, takes a scratch buffer and a trailing int32_t named zero.
typedef int(DC_CALL *dcReset_t)(const char16_t *hardwareId, const char16_t *device,
                                uint32_t product, uint16_t command, uint8_t *scratch,
                                int32_t zero);
typedef int(DC_CALL *dcNotify_t)(const char16_t *hardwareId, const char16_t *device,
                                 uint32_t product, uint16_t notification, uint8_t *scratch,
                                 int32_t zero);
// Reads size bytes into buffer from the given address.
typedef int(DC_CALL *dcRead_t)(const char16_t *hardwareId, const char16_t *device,
                               uint32_t product, uint8_t *buffer, int32_t size, int32_t address);
typedef int(DC_CALL *dcWrite_t)(const char16_t *hardwareId, const char16_t *device,
                                uint32_t product, const uint8_t *data, int32_t size,
                                int32_t address);
// As dcRead, but the last argument picks a property instead of an address.
typedef int(DC_CALL *dcReadProp_t)(const char16_t *hardwareId, const char16_t *device,
                                   uint32_t product, uint8_t *buffer, int32_t size,
                                   int32_t propertyId);
typedef int(DC_CALL *dcWriteProp_t)(const char16_t *hardwareId, const char16_t *device,
                                    uint32_t product, const uint8_t *data, int32_t size,
                                    int32_t propertyId);
typedef int(DC_CALL *dcScriptOut_t)(const char16_t *hardwareId, const char16_t *device,
                                    uint32_t product, const char *script);
typedef int(DC_CALL *dcIDWrite_t)(const char16_t *hardwareId, const char16_t *device,
                                  uint32_t product, int32_t field, const uint8_t *data,
                                  int32_t length);
typedef int(DC_CALL *dcRebootRom_t)(const char16_t *hardwareId, const char16_t *device,
                                    uint32_t product);
typedef int(DC_CALL *dcFinishUpdateRom_t)(const char16_t *hardwareId, const char16_t *device,
                                          uint32_t product);
// Besides the usual triple, takes an image size and a check value.
typedef int(DC_CALL *dcCheckRom_t)(const char16_t *hardwareId, const char16_t *device,
                                   uint32_t product, uint32_t imageSize, uint32_t checkValue);
// Writes size bytes of data at the given offset.
typedef int(DC_CALL *dcBornRom_t)(const char16_t *hardwareId, const char16_t *device,
                                  uint32_t product, const uint8_t *data, int32_t size,
                                  int32_t offset);
typedef int(DC_CALL *dcEraseRom_t)(const char16_t *hardwareId, const char16_t *device,
                                   uint32_t product);
}

// The entry-point names in resolve order.
constexpr const char *libdcEntryNames[18] = {
    "dcDeviceExist", "dcDevices",   "dcOnDeviceEvent",   "dconDeviceData", "dcAsk",
    "dcReset",       "dcNotify",    "dcRead",            "dcWrite",        "dcReadProp",
    "dcWriteProp",   "dcScriptOut", "dcIDWrite",         "dcRebootRom",    "dcFinishUpdateRom",
    "dcCheckRom",    "dcBornRom",   "dcEraseRom"};
