/*
 * vok_interface.h: the binary interface between a page-tag host and its
 * plug-in modules. This is the only file that both the host and a module
 * include.
 *
 * A host calls the module's single exported function, ProcessVOKRequest, with
 * a VOKContext for every request. The module reaches the host only through the
 * two callbacks carried in that context.
 *
 * On 32-bit x86 every field and argument is 32 bits wide, the layout is
 * exactly the one the host defines (offsets 0, 8, 12, 16, 20, 24, 28), and
 * every function uses the standard calling convention. On 64-bit builds every
 * field and callback argument is one pointer-sized word. Cells that arguments
 * point to keep their sizes on every build: 32-bit counts, handles, numbers
 * and results, and an 8-byte cell for a double.
 *
 * Every number the module hands over is passed as the address of a 32-bit
 * cell holding it; every number the host hands back is written into a cell
 * whose address the module passed.
 */
#ifndef VOK_INTERFACE_H_
#define VOK_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__i386__) || defined(_M_IX86)
#if defined(_MSC_VER)
#define VOKAPI __stdcall
#else
#define VOKAPI __attribute__((stdcall))
#endif
#else
#define VOKAPI
#endif

/* A four-character code, first character in the most significant byte. */
typedef uint32_t VOKCode;

/* One callback argument: 32 bits on 32-bit builds, 64 on 64-bit builds. */
typedef uintptr_t VOKWord;

#define VOK_CODE(a, b, c, d)                                      \
  ((VOKCode)(((uint32_t)(uint8_t)(a) << 24) |                     \
             ((uint32_t)(uint8_t)(b) << 16) |                     \
             ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

typedef VOKCode(VOKAPI *VOKServicesCallback)(VOKWord cookie, VOKWord selector,
                                             VOKWord a1, VOKWord a2,
                                             VOKWord a3, VOKWord a4,
                                             VOKWord a5);
typedef VOKCode(VOKAPI *VOKDatabaseCallback)(VOKWord cookie, VOKWord selector,
                                             VOKWord a1, VOKWord a2,
                                             VOKWord a3, VOKWord a4,
                                             VOKWord a5, VOKWord a6);
typedef void *(VOKAPI *VOKAllocateFunction)(VOKWord byteCount);
typedef void(VOKAPI *VOKDeallocateFunction)(void *block);

typedef struct VOKContext {
  VOKWord hostData[2]; /* the host's own, never read by the module */
  VOKWord cookie;      /* passed unchanged as every callback's first argument */
  VOKWord request;     /* a request code */
  VOKServicesCallback callback;
  VOKDatabaseCallback databaseCallback;
  VOKAllocateFunction allocate;     /* may be null */
  VOKDeallocateFunction deallocate; /* may be null */
} VOKContext;

/* Exported by the module under this name, C linkage; its only symbol. */
typedef VOKCode(VOKAPI *VOKEntryPoint)(VOKContext *context);
#define VOK_ENTRY_POINT_NAME "ProcessVOKRequest"

/* ---- Request codes (host to module, in VOKContext.request) ---- */
enum {
  kVOKRequestInitialize = VOK_CODE('V', 'I', 'n', 'i'),
  kVOKRequestTag = VOK_CODE('V', 'T', 'a', 'g'),
  kVOKRequestAction = VOK_CODE('V', 'A', 'c', 't'),
  kVOKRequestGetPreferences = VOK_CODE('V', 'G', 'P', 'r'),
  kVOKRequestSavePreferences = VOK_CODE('V', 'S', 'P', 'r'),
  kVOKRequestTerminate = VOK_CODE('V', 'T', 'r', 'm')
};

/* ---- Results the module returns from its entry point ---- */
enum {
  kVOKResultUnknownRequest = VOK_CODE('V', 'U', 'n', 'F'),
  kVOKResultInitializeFailed = VOK_CODE('V', 'U', 'n', 'k'),
  kVOKResultGeneral = VOK_CODE('V', 'G', 'e', 'n'),
  kVOKResultInvalidMode = VOK_CODE('V', 'I', 'M', 'd'),
  kVOKResultInvalid = VOK_CODE('V', 'I', 'n', 'v'),
  kVOKResultMissingParameter = VOK_CODE('V', 'M', 'R', 'P'),
  kVOKResultNotFound = VOK_CODE('V', 'N', 't', 'F'),
  /* An exception reached the entry point; one line went to the host log. */
  kVOKResultInternalError = VOK_CODE('V', 'E', 'x', 'c')
};

/* ---- Selectors of the services callback ----
 *
 * What each selector's arguments carry:
 *   text      the address of the text's bytes, which a NUL follows, and of a
 *             cell holding their count with that NUL (length + 1);
 *   reply     the address of a buffer and of a cell holding its capacity; the
 *             host writes the reply's bytes (no NUL) and sets the cell to
 *             their count, or, when they do not fit, writes nothing, sets the
 *             cell to the capacity needed and answers kVOKBufferTooSmall;
 *   cell      the address of a 32-bit cell holding a number;
 *   -         0.
 * An address an entry names is never null, not even for an empty text.
 *
 *   selector                   a1, a2                      a3, a4       a5
 *   kVOKWritePageText          bytes, cell: count (no NUL) -            -
 *   kVOKWriteLogText           text                        -            cell: kVOKLogError
 *   kVOKReportError            text: title (HTML)          text: advice -
 *   kVOKRegisterModuleName     text                        -            -
 *   kVOKRegisterModuleVersion  text                        -            -
 *   kVOKRegisterModuleVendor   text                        -            -
 *   kVOKRegisterVersionTracker text                        -            -
 *   kVOKRegisterTag            text: tag name              -            cell: option word
 *   kVOKRegisterAction         buffer holding the name and its NUL, then
 *                              the reply; cell: capacity   -            -
 *   kVOKGetTagName             reply                       -            -
 *   kVOKGetActionName          reply                       -            -
 *   kVOKGetTagParameter        text: parameter name        reply        cell: 0
 *   kVOKGetPostArgument        text: argument name         reply        cell: index
 *   kVOKGetFormArgument        text: argument name         reply        cell: index
 *   kVOKGetArgumentAt          reply: name                 reply: value cell: position
 *                              (both written, or neither)
 *   kVOKGetCgiVariable         text: variable name         reply        -
 *   kVOKSetResponseStatus      16-byte buffer: three digits
 *                              and a NUL; cell: 16         text: message -
 *   kVOKRedirectTo             text: URL                   -            -
 *   kVOKGetFileFolder          reply                       -            -
 *   kVOKSavePreference         text: key                   text: value  -
 *   kVOKGetPreference          text: key                   reply        -
 *   kVOKRemovePreference       text: key                   -            -
 */
enum {
  kVOKWritePageText = VOK_CODE('V', 'W', 't', 'S'),
  kVOKWriteLogText = VOK_CODE('V', 'W', 't', 'L'),
  kVOKReportError = VOK_CODE('V', 'S', 'E', 'I'),
  kVOKRegisterModuleName = VOK_CODE('V', 'R', 'M', 'N'),
  kVOKRegisterModuleVersion = VOK_CODE('V', 'R', 'M', 'V'),
  kVOKRegisterModuleVendor = VOK_CODE('V', 'R', 'M', 'A'),
  kVOKRegisterVersionTracker = VOK_CODE('V', 'R', 'V', 't'),
  kVOKRegisterTag = VOK_CODE('V', 'R', 'f', 'T'),
  kVOKRegisterAction = VOK_CODE('V', 'R', 'f', 'A'),
  kVOKGetTagName = VOK_CODE('V', 'T', 'a', 'g'),
  kVOKGetTagParameter = VOK_CODE('V', 'T', 'P', 'm'),
  kVOKGetActionName = VOK_CODE('V', 'A', 'c', 't'),
  kVOKGetPostArgument = VOK_CODE('V', 'P', 'A', 'r'),
  kVOKGetFormArgument = VOK_CODE('V', 'F', 'A', 'r'),
  kVOKGetArgumentAt = VOK_CODE('V', 'F', 'A', 'I'),
  kVOKGetCgiVariable = VOK_CODE('V', 'C', 'G', 'I'),
  kVOKSetResponseStatus = VOK_CODE('V', 'H', 'R', 'S'),
  kVOKRedirectTo = VOK_CODE('V', 'H', 'R', 'U'),
  kVOKGetFileFolder = VOK_CODE('V', 'U', 'P', 'F'),
  kVOKSavePreference = VOK_CODE('V', 'S', 'P', 'r'),
  kVOKGetPreference = VOK_CODE('V', 'G', 'P', 'r'),
  kVOKRemovePreference = VOK_CODE('V', 'R', 'P', 'r')
};

/* Log kind passed to kVOKWriteLogText (a5 points to a cell holding it). */
enum { kVOKLogError = VOK_CODE('V', 'L', 'g', 'E') };

/* ---- Selectors of the database callback ----
 *
 * Arguments as for the services callback; besides, "handle" is the address
 * of the cell holding an open database's handle, "value" the address of a
 * field value's cell (4 bytes, 8 for a double) or text, and "type" a cell
 * holding a field type word or a value type word (kVOKValue...). Every call
 * but kVOKDbOpenConnection needs an open connection.
 *
 *   selector               a1      a2, a3            a4, a5           a6
 *   kVOKDbOpenConnection   -       text: "source,user,password",
 *                                  or -, -: the embedded store
 *                                                    -                -
 *   kVOKDbCloseConnection  -       -                 -                -
 *   kVOKDbOpenDatabase     handle  text: name        text: ""         cell: open mode
 *                          (out)
 *   kVOKDbCloseDatabase    handle  -                 -                -
 *   kVOKDbDatabaseName     handle  reply             -                -
 *   kVOKDbAddField         handle  text: field name  -                type: field type
 *   kVOKDbFieldInfo        handle  reply: name       -                cell: index in,
 *                                                                     field type out
 *   kVOKDbFieldCount       handle  -                 -                cell: count out
 *   kVOKDbCreateRecord     handle  -                 -                -
 *   kVOKDbAddRecord        handle  -                 -                -
 *   kVOKDbUpdateRecord     handle  -                 -                -
 *   kVOKDbEraseRecord      handle  value: id, cell: size 4
 *                                                    -                type: unsigned
 *   kVOKDbEraseAllRecords  handle  -                 -                -
 *   kVOKDbSetFieldValue    handle  text: field name  value, cell: size,
 *                                                    or text          type: value type
 *   kVOKDbGetFieldValue    handle  text: field name  value, cell: size,
 *                                                    or reply         type: value type
 *   kVOKDbRecordCount      handle  -                 -                cell: count out
 *   kVOKDbClearSearch      handle  -                 -                -
 *   kVOKDbExecuteSearch    handle  text: criteria    -                -
 *   kVOKDbSearchCount      handle  -                 -                cell: count out
 *   kVOKDbMoveFirst        handle  -                 -                -
 *   kVOKDbMovePrevious     handle  -                 -                -
 *   kVOKDbMoveNext         handle  -                 -                -
 *   kVOKDbMoveToRecord     handle  value: id, cell: size 4
 *                                                    -                type: unsigned
 *   kVOKDbMoveForward      handle  -                 -                cell: count
 *   kVOKDbExportRecords    handle  text: path        text: field list cell: count out
 *   kVOKDbImportRecords    handle  text: path        -                cell: count out
 */
enum {
  kVOKDbOpenConnection = VOK_CODE('V', 'I', 'n', 'i'),
  kVOKDbCloseConnection = VOK_CODE('V', 'T', 'r', 'm'),
  kVOKDbOpenDatabase = VOK_CODE('V', 'D', 'O', 'p'),
  kVOKDbCloseDatabase = VOK_CODE('V', 'D', 'C', 'l'),
  kVOKDbDatabaseName = VOK_CODE('V', 'D', 'N', 'm'),
  kVOKDbAddField = VOK_CODE('V', 'F', 'A', 'd'),
  kVOKDbFieldInfo = VOK_CODE('V', 'F', 'I', 'I'),
  kVOKDbFieldCount = VOK_CODE('V', 'F', 'C', 't'),
  kVOKDbCreateRecord = VOK_CODE('V', 'R', 'C', 'r'),
  kVOKDbAddRecord = VOK_CODE('V', 'R', 'A', 'd'),
  kVOKDbUpdateRecord = VOK_CODE('V', 'R', 'U', 'p'),
  kVOKDbEraseRecord = VOK_CODE('V', 'R', 'D', 'l'),
  kVOKDbEraseAllRecords = VOK_CODE('V', 'R', 'D', 'A'),
  kVOKDbSetFieldValue = VOK_CODE('V', 'F', 'S', 'V'),
  kVOKDbGetFieldValue = VOK_CODE('V', 'F', 'G', 'V'),
  kVOKDbRecordCount = VOK_CODE('V', 'R', 'C', 't'),
  kVOKDbClearSearch = VOK_CODE('V', 'S', 'C', 'l'),
  kVOKDbExecuteSearch = VOK_CODE('V', 'S', 'E', 'c'),
  kVOKDbSearchCount = VOK_CODE('V', 'S', 'R', 'C'),
  kVOKDbMoveFirst = VOK_CODE('V', 'M', 'F', 'R'),
  kVOKDbMovePrevious = VOK_CODE('V', 'M', 'P', 'R'),
  kVOKDbMoveNext = VOK_CODE('V', 'M', 'N', 'R'),
  kVOKDbMoveToRecord = VOK_CODE('V', 'M', 'T', 'R'),
  kVOKDbMoveForward = VOK_CODE('V', 'M', 'J', 'p'),
  kVOKDbExportRecords = VOK_CODE('V', 'E', 'x', 'p'),
  kVOKDbImportRecords = VOK_CODE('V', 'I', 'm', 'p')
};

/* Database open modes (passed through a cell). */
enum { kVOKOpenRecords = 2, kVOKOpenDefineFields = 3 };

/* Field type word: flags in bits 24-31, type code in 16-23, length in 0-15. */
enum {
  kVOKFieldIndexed = 0x02000000u,
  kVOKFieldUnique = 0x04000000u,
  kVOKFieldTypeBoolean = 1,
  kVOKFieldTypeInteger = 2,
  kVOKFieldTypeUnsigned = 3,
  kVOKFieldTypeFloat = 4,
  kVOKFieldTypeDecimal = 5,
  kVOKFieldTypeText = 6,
  kVOKFieldTypeLongText = 7
};
#define VOK_FIELD_TYPE_CODE(word) (((uint32_t)(word) >> 16) & 0xFFu)
#define VOK_FIELD_LENGTH(word) ((uint32_t)(word) & 0xFFFFu)

/* Value type word: how the value cell of a field value is read or written. */
enum {
  kVOKValueText = 0x20000000u,
  kVOKValueUnsigned = 0x30000000u,
  kVOKValueSigned = 0x40000000u,
  kVOKValueDouble = 0x50000000u
};

/* Name under which a record's identifier is read and searched. */
#define VOK_ID_FIELD_NAME "VOKIDFIELD"

/* ---- Results of host calls ---- */
enum {
  kVOKOk = 0,
  kVOKBufferTooSmall = VOK_CODE('V', 'B', 't', 'S'),
  kVOKBeginningOfSelection = VOK_CODE('V', 'B', 'O', 'F'),
  kVOKEndOfSelection = VOK_CODE('V', 'E', 'O', 'F'),
  kVOKNotUnique = VOK_CODE('V', 'U', 'n', 'q')
};

/* Failure results of this family's hosts, beyond those above. A host never
 * answers 0 for a call that did not do what it was asked. */
enum {
  kVOKHostUnknownSelector = VOK_CODE('H', 'U', 'n', 'S'), /* selector not served */
  kVOKHostBadArgument = VOK_CODE('H', 'B', 'a', 'd'),     /* malformed argument */
  kVOKHostNotFound = VOK_CODE('H', 'N', 'F', 'd'),   /* no such name, key, record */
  kVOKHostRefused = VOK_CODE('H', 'R', 'f', 'd'),    /* request refused by policy */
  kVOKHostNoConnection = VOK_CODE('H', 'N', 'C', 'n'), /* no open connection */
  kVOKHostBadHandle = VOK_CODE('H', 'B', 'H', 'd'),  /* unknown database handle */
  kVOKHostNoCurrent = VOK_CODE('H', 'N', 'C', 'r'),  /* no current record */
  kVOKHostSyntax = VOK_CODE('H', 'S', 'y', 'n'),     /* criteria not accepted */
  kVOKHostTypeMismatch = VOK_CODE('H', 'T', 'y', 'p'), /* value does not fit */
  kVOKHostTooLong = VOK_CODE('H', 'L', 'e', 'n'),    /* text over its length */
  kVOKHostPathRefused = VOK_CODE('H', 'P', 't', 'h'), /* path outside its folder */
  kVOKHostIoError = VOK_CODE('H', 'I', 'O', 'e'),    /* file could not be used */
  kVOKHostStorageError = VOK_CODE('H', 'S', 't', 'o'), /* store failed */
  kVOKHostBusy = VOK_CODE('H', 'B', 's', 'y'),       /* conflict; call retried */
  kVOKHostInternalError = VOK_CODE('H', 'I', 'n', 't') /* the host failed inside */
};

#if defined(__i386__) || defined(_M_IX86)
#if defined(__cplusplus)
#define VOK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VOK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
VOK_STATIC_ASSERT(sizeof(VOKWord) == 4, "arguments are 32 bits");
VOK_STATIC_ASSERT(offsetof(VOKContext, hostData) == 0, "host data at 0");
VOK_STATIC_ASSERT(offsetof(VOKContext, cookie) == 8, "cookie at 8");
VOK_STATIC_ASSERT(offsetof(VOKContext, request) == 12, "request at 12");
VOK_STATIC_ASSERT(offsetof(VOKContext, callback) == 16, "callback at 16");
VOK_STATIC_ASSERT(offsetof(VOKContext, databaseCallback) == 20,
                  "databaseCallback at 20");
VOK_STATIC_ASSERT(offsetof(VOKContext, allocate) == 24, "allocate at 24");
VOK_STATIC_ASSERT(offsetof(VOKContext, deallocate) == 28, "deallocate at 28");
VOK_STATIC_ASSERT(sizeof(VOKContext) == 32, "context is 32 bytes");
#undef VOK_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* VOK_INTERFACE_H_ */
