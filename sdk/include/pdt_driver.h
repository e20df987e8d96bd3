/* pdt_driver.h - the host contract of PDT.dll, the Zebex Z-2030 driver.
 *
 * For hosts written in C or C++ (any compiler with the Windows SDK or the
 * mingw-w64 headers), 32-bit and 64-bit alike. The contract:
 *
 *   P = InitDll()   exported at ordinal 1; the address of the driver reference
 *   O = *P          the newest driver object
 *   T = *O          its table: T[0] ReceiveData, T[1] Configure
 *
 * Both operations are stdcall and take the object as their LAST argument:
 *
 *   ReceiveData(&result, O)   shows the reception dialog; on OK with records,
 *                             result becomes VT_ARRAY|VT_VARIANT of pairs
 *                             [VT_BSTR barcode, VT_I4 quantity]; VT_NULL on a
 *                             failure the log explains; untouched on Cancel,
 *                             on OK without records, and when the call is
 *                             refused because a reading is already running
 *   Configure(O)              shows the settings dialog, writes Driver_.ini
 *
 * Call them from a thread with a message loop (your UI thread): each shows a
 * modal dialog and returns when it closes. A 32-bit host needs the 32-bit
 * PDT.dll, a 64-bit host the 64-bit one. See docs/integrator-guide.md.
 */
#ifndef PDT_DRIVER_H
#define PDT_DRIVER_H

#include <windows.h>
#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention of the entry and of both operations. On 64-bit
 * Windows there is one convention and the keyword is ignored. */
#define PDT_CALL __stdcall

/* The library's file name, its one export and that export's ordinal. */
#define PDT_DLL_NAME "PDT.dll"
#define PDT_DLL_NAME_W L"PDT.dll"
#define PDT_INIT_DLL_NAME "InitDll"
#define PDT_INIT_DLL_ORDINAL 1

/* The slots of the object's table. */
#define PDT_SLOT_RECEIVE_DATA 0
#define PDT_SLOT_CONFIGURE 1

/* InitDll takes no arguments and removes nothing from the stack (stdcall and
 * cdecl agree here). Every call makes a new driver object and returns the
 * same address, which leads to the newest object. */
typedef void **(PDT_CALL *PdtInitDllFn)(void);

/* Slot 0. `result` is a VARIANT the host owns, initialised (VT_EMPTY). The
 * driver releases what it held before writing a result. Passing NULL shows
 * the dialog and then drops the records. */
typedef void(PDT_CALL *PdtReceiveDataFn)(VARIANT *result, void *object);

/* Slot 1. */
typedef void(PDT_CALL *PdtConfigureFn)(void *object);

/* The object as seen from outside: its first pointer-sized field is its
 * table, and nothing else of it is the host's business. */
typedef struct PdtDriverTable {
    PdtReceiveDataFn ReceiveData; /* T[0] */
    PdtConfigureFn Configure;     /* T[1] */
} PdtDriverTable;

typedef struct PdtDriverObject {
    const PdtDriverTable *table;
} PdtDriverObject;

/* O = *P, read anew after each InitDll. NULL when reference is NULL. */
static __inline PdtDriverObject *PdtObjectOf(void **reference) {
    return reference ? (PdtDriverObject *)*reference : NULL;
}

/* ReceiveData(result, object) and Configure(object) through the table. */
static __inline void PdtReceiveData(PdtDriverObject *object, VARIANT *result) {
    object->table->ReceiveData(result, object);
}

static __inline void PdtConfigure(PdtDriverObject *object) {
    object->table->Configure(object);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The table is two code pointers, the object starts with a data pointer. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(PdtDriverTable) == 2 * sizeof(void *), "two slots of pointer size");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PdtDriverTable) == 2 * sizeof(void *), "two slots of pointer size");
#endif

#endif /* PDT_DRIVER_H */
