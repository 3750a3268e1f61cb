/*
 * Defines the plain data of the browser layer: opaque native handles, a packed ARGB color type
 * with macros to read and build it, settings, window, screen and popup structs whose fields start
 * at 0, null or another stated default, and enumerations of states, threads, value kinds, error
 * codes and single-bit flags. Nothing here has behaviour beyond CefRect's emptiness and equality
 * checks and the declared CefWindowInfo::SetAsPopup. Callers fill a struct or combine flag values
 * with | and hand them on.
 */
#pragma once

// Plain types of the browser layer: settings, window information, enumerations and codes.

#include "cef_base.h"
#include "cef_string.h"

#include <vector>

// Native handles. A window handle is a Qt winId.
typedef struct HWND__ *HWND;
// Each handle is a pointer to its own incomplete struct, so HWND and HINSTANCE are distinct types
// that do not convert into each other.
typedef struct HINSTANCE__ *HINSTANCE;
typedef HWND CefWindowHandle;
typedef void *CefCursorHandle;
typedef void *CefEventHandle;

// 0xAARRGGBB
typedef uint32 cef_color_t;
// Each getter shifts its channel down and masks it to 8 bits; for 0x80FF0000, A = 0x80, R = 0xFF,
// G = 0 and B = 0.
#define CefColorGetA(color) (((color) >> 24) & 0xFF)
#define CefColorGetR(color) (((color) >> 16) & 0xFF)
#define CefColorGetG(color) (((color) >> 8) & 0xFF)
#define CefColorGetB(color) (((color) >> 0) & 0xFF)
// Channels are widened to unsigned before shifting, so an alpha of 128 or more reaches the top bit
// without signed overflow; e.g. (255, 0, 128, 0) gives 0xFF008000. Channel values above 255 are
// not masked and spill into the next channel.
#define CefColorSetARGB(a, r, g, b)                                                                \
    static_cast<cef_color_t>((unsigned(a) << 24) | (unsigned(r) << 16) | (unsigned(g) << 8) |      \
                             (unsigned(b) << 0))

// Levels run 0 through 5 in order, with LOGSEVERITY_DISABLE far above at 99, so a threshold test
// such as severity >= LOGSEVERITY_ERROR also holds for DISABLE.
enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT,
    LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO,
    LOGSEVERITY_WARNING,
    LOGSEVERITY_ERROR,
    LOGSEVERITY_ERROR_REPORT,
    LOGSEVERITY_DISABLE = 99,
};

// A tri-state switch; STATE_DEFAULT is 0, so a field left at its initializer or zeroed keeps the
// default state.
enum cef_state_t {
    STATE_DEFAULT = 0,
    STATE_ENABLED,
    STATE_DISABLED,
};

// Process-wide settings; every integer switch starts at 0, and log_severity starts at
// LOGSEVERITY_DEFAULT.
struct CefSettings
{
    // Starts as sizeof(CefSettings), so each instance carries its own struct size.
    size_t size = sizeof(CefSettings);
    int single_process = 0;
    int no_sandbox = 0;
    cef_string_t browser_subprocess_path;
    int multi_threaded_message_loop = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    cef_string_t cache_path;
    int persist_session_cookies = 0;
    cef_string_t user_agent;
    cef_string_t product_version;
    cef_string_t locale;
    cef_string_t log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    int pack_loading_disabled = 0;
    int remote_debugging_port = 0;
    int uncaught_exception_stack_size = 0;
    int context_safety_implementation = 0;
    int ignore_certificate_errors = 0;
    // Under the ARGB layout above, 0 means alpha 0 with all color channels 0.
    cef_color_t background_color = 0;
};

// Per-browser settings: font names and sizes, tri-state feature switches that all start at
// STATE_DEFAULT, and a background color in the same ARGB layout.
struct CefBrowserSettings
{
    size_t size = sizeof(CefBrowserSettings);
    cef_string_t standard_font_family;
    cef_string_t fixed_font_family;
    cef_string_t serif_font_family;
    cef_string_t sans_serif_font_family;
    cef_string_t cursive_font_family;
    cef_string_t fantasy_font_family;
    int default_font_size = 0;
    int default_fixed_font_size = 0;
    int minimum_font_size = 0;
    int minimum_logical_font_size = 0;
    cef_string_t default_encoding;
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_open_windows = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t caret_browsing = STATE_DEFAULT;
    cef_state_t java = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
    cef_state_t file_access_from_file_urls = STATE_DEFAULT;
    cef_state_t web_security = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
    cef_state_t text_area_resize = STATE_DEFAULT;
    cef_state_t tab_to_links = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t application_cache = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
    cef_state_t accelerated_compositing = STATE_DEFAULT;
    cef_color_t background_color = 0;
};

// Every field starts at 0 or null, including the position, the size, the parent window and the
// menu.
struct CefWindowInfo
{
    uint32 ex_style = 0;
    cef_string_t window_name;
    uint32 style = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefWindowHandle parent_window = nullptr;
    void *menu = nullptr;
    int window_rendering_disabled = 0;
    int transparent_painting_enabled = 0;
    // The browser's own window, set by the library.
    CefWindowHandle window = nullptr;

    // A top-level window (what a page's own popup gets).
    void SetAsPopup(CefWindowHandle parent, const CefString &windowName);
};

// Position and size are plain ints with no checks, so negative values can be stored.
struct CefRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    CefRect() = default;
    CefRect(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}
    // A zero or negative width or height makes the rect empty, e.g. (10, 10, 0, 5) or (0, 0, -3,
    // 4).
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    // Position counts as well as size, so two empty rects at different positions are unequal.
    bool operator==(const CefRect &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// device_scale_factor starts at 1.0 while every other number is 0, so both rects start empty.
struct CefScreenInfo
{
    float device_scale_factor = 1.0f;
    int depth = 0;
    int depth_per_component = 0;
    int is_monochrome = 0;
    CefRect rect;
    CefRect available_rect;
};

// Each coordinate and size has a companion ...Set field beside it, all 0 by default; the bar,
// scrollbar and resizable flags start at 1, fullscreen and dialog at 0.
struct CefPopupFeatures
{
    int x = 0;
    int xSet = 0;
    int y = 0;
    int ySet = 0;
    int width = 0;
    int widthSet = 0;
    int height = 0;
    int heightSet = 0;
    int menuBarVisible = 1;
    int statusBarVisible = 1;
    int toolBarVisible = 1;
    int locationBarVisible = 1;
    int scrollbarsVisible = 1;
    int resizable = 1;
    int fullscreen = 0;
    int dialog = 0;
};

// Consecutive values, from 0 for TID_UI to 7 for TID_RENDERER.
enum cef_thread_id_t {
    TID_UI,
    TID_DB,
    TID_FILE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_CACHE,
    TID_IO,
    TID_RENDERER,
};
typedef cef_thread_id_t CefThreadId;

enum cef_process_id_t {
    PID_BROWSER,
    PID_RENDERER,
};
typedef cef_process_id_t CefProcessId;

// VTYPE_INVALID is 0 and differs from VTYPE_NULL: the list and dictionary classes return INVALID
// for a missing index or key and NULL for a stored null.
enum cef_value_type_t {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST,
};
typedef cef_value_type_t CefValueType;

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
};

// ERR_NONE is the only non-negative code; the rest fall in bands by hundreds (-2 to -11, -100 to
// -114, -200 to -208, -300 to -325, -400, -501), so any of these values is an error exactly when
// it is below 0.
enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_INVALID_HANDLE = -5,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_FILE_TOO_BIG = -8,
    ERR_UNEXPECTED = -9,
    ERR_ACCESS_DENIED = -10,
    ERR_NOT_IMPLEMENTED = -11,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_ADDRESS_INVALID = -108,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_SSL_CLIENT_AUTH_CERT_NEEDED = -110,
    ERR_TUNNEL_CONNECTION_FAILED = -111,
    ERR_NO_SSL_VERSIONS_ENABLED = -112,
    ERR_SSL_VERSION_OR_CIPHER_MISMATCH = -113,
    ERR_SSL_RENEGOTIATION_REQUESTED = -114,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_CONTAINS_ERRORS = -203,
    ERR_CERT_NO_REVOCATION_MECHANISM = -204,
    ERR_CERT_UNABLE_TO_CHECK_REVOCATION = -205,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_INVALID = -207,
    ERR_CERT_END = -208,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_UNSAFE_REDIRECT = -311,
    ERR_UNSAFE_PORT = -312,
    ERR_INVALID_RESPONSE = -320,
    ERR_INVALID_CHUNKED_ENCODING = -321,
    ERR_METHOD_NOT_SUPPORTED = -322,
    ERR_UNEXPECTED_PROXY_AUTH = -323,
    ERR_EMPTY_RESPONSE = -324,
    ERR_RESPONSE_HEADERS_TOO_BIG = -325,
    ERR_CACHE_MISS = -400,
    ERR_INSECURE_RESPONSE = -501,
};

// The uint32 underlying type lets DRAG_OPERATION_EVERY hold all 32 bits, which covers every named
// bit; the others are distinct powers of two that combine with |.
enum cef_drag_operations_mask_t : uint32 {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    DRAG_OPERATION_EVERY = 0xFFFFFFFFu,
};

enum cef_key_event_type_t {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR,
};

// One bit per flag, bits 0 to 11, so any set of them ORs into one value and each is tested with &;
// e.g. SHIFT_DOWN | CONTROL_DOWN = 2 | 4 = 6.
enum cef_event_flags_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
};

// All fields start at 0, which makes the default type KEYEVENT_RAWKEYDOWN with no modifier bits
// set.
struct CefKeyEvent
{
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32 modifiers = 0;
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    char16 character = 0;
    char16 unmodified_character = 0;
    int focus_on_editable_field = 0;
};

enum cef_navigation_type_t {
    NAVIGATION_LINK_CLICKED = 0,
    NAVIGATION_FORM_SUBMITTED,
    NAVIGATION_BACK_FORWARD,
    NAVIGATION_RELOAD,
    NAVIGATION_FORM_RESUBMITTED,
    NAVIGATION_OTHER,
};

enum cef_file_dialog_mode_t {
    FILE_DIALOG_OPEN = 0,
    FILE_DIALOG_OPEN_MULTIPLE,
    FILE_DIALOG_SAVE,
};

enum cef_jsdialog_type_t {
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM,
    JSDIALOGTYPE_PROMPT,
};

enum cef_paint_element_type_t {
    PET_VIEW = 0,
    PET_POPUP,
};

// Single-bit attributes; NONE (0) sets none, and READONLY | DONTDELETE = 1 | 4 = 5 carries both.
enum cef_v8_propertyattribute_t {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
};

// ALL_CAN_READ is written as 1 but is the same bit as 1 << 0, so all three non-default values are
// distinct bits.
enum cef_v8_accesscontrol_t {
    V8_ACCESS_CONTROL_DEFAULT = 0,
    V8_ACCESS_CONTROL_ALL_CAN_READ = 1,
    V8_ACCESS_CONTROL_ALL_CAN_WRITE = 1 << 1,
    V8_ACCESS_CONTROL_PROHIBITS_OVERWRITING = 1 << 2,
};

enum cef_dom_node_type_t {
    DOM_NODE_TYPE_UNSUPPORTED = 0,
    DOM_NODE_TYPE_ELEMENT,
    DOM_NODE_TYPE_ATTRIBUTE,
    DOM_NODE_TYPE_TEXT,
    DOM_NODE_TYPE_CDATA_SECTION,
    DOM_NODE_TYPE_PROCESSING_INSTRUCTIONS,
    DOM_NODE_TYPE_COMMENT,
    DOM_NODE_TYPE_DOCUMENT,
    DOM_NODE_TYPE_DOCUMENT_TYPE,
    DOM_NODE_TYPE_DOCUMENT_FRAGMENT,
};

enum cef_menu_item_type_t {
    MENUITEMTYPE_NONE,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU,
};

// Built-in ids lie between 100 and 132; the user range 26500 to 28500 holds 2001 ids when both
// ends count, far above the built-ins.
enum cef_menu_id_t {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_DELETE = 115,
    MENU_ID_SELECT_ALL = 116,
    MENU_ID_FIND = 130,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
};

// Single bits, so one menu can carry several kinds at once, e.g. LINK | SELECTION = 4 | 16 = 20.
enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};
