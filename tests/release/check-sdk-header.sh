#!/usr/bin/env bash
# check-sdk-header.sh CC CXX INCLUDE_DIR
# Compiles a C and a C++ translation unit that include pdt_driver.h and use
# every name it declares, with -Wall -Wextra -Werror, and checks that the table
# the header describes has the contract's layout for this compiler's target.
set -euo pipefail
cc=$1 cxx=$2 include=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/use.c" <<'SRC'
#include "pdt_driver.h"
#include <stddef.h>

/* The slots sit where the contract puts them. */
typedef char receive_is_slot_0[offsetof(PdtDriverTable, ReceiveData) ==
                               PDT_SLOT_RECEIVE_DATA * sizeof(void *) ? 1 : -1];
typedef char configure_is_slot_1[offsetof(PdtDriverTable, Configure) ==
                                 PDT_SLOT_CONFIGURE * sizeof(void *) ? 1 : -1];
typedef char table_first[offsetof(PdtDriverObject, table) == 0 ? 1 : -1];

int UseTheKit(HMODULE library, int configure) {
    PdtInitDllFn initDll =
        (PdtInitDllFn)(void (*)(void))GetProcAddress(library, PDT_INIT_DLL_NAME);
    PdtDriverObject *object;
    VARIANT result;
    receive_is_slot_0 *a = NULL;
    configure_is_slot_1 *b = NULL;
    table_first *c = NULL;
    (void)a; (void)b; (void)c;
    if (!initDll) return PDT_INIT_DLL_ORDINAL;
    object = PdtObjectOf(initDll());
    if (configure) {
        PdtConfigure(object);
        return 0;
    }
    VariantInit(&result);
    PdtReceiveData(object, &result);
    VariantClear(&result);
    return 0;
}
SRC
cp "$work/use.c" "$work/use.cpp"

flags=(-Wall -Wextra -Werror -I "$include" -c)
"$cc" "${flags[@]}" -std=c99 -o "$work/c99.o" "$work/use.c"
"$cc" "${flags[@]}" -std=c11 -pedantic -o "$work/c11.o" "$work/use.c"
"$cxx" "${flags[@]}" -std=c++11 -o "$work/cxx11.o" "$work/use.cpp"
"$cxx" "${flags[@]}" -std=c++20 -o "$work/cxx20.o" "$work/use.cpp"
echo "ok: pdt_driver.h compiles as C99, C11, C++11 and C++20 with $cc and $cxx"
