"""PDT.dll from Python on Windows, with ctypes (and comtypes for the VARIANT).

The interpreter's bitness must be the DLL's: the 32-bit PDT.dll needs a 32-bit
Python (python.exe from the "Windows installer (32-bit)"); a 64-bit Python
loading it gets OSError [WinError 193] "%1 is not a valid Win32 application".
Use the 64-bit PDT.dll with a 64-bit Python.

    pip install comtypes
    python pdt_driver.py            # read the terminal, print the records
    python pdt_driver.py configure  # the settings dialog

Run it from the main thread: each call shows a modal dialog.
"""
import ctypes
import sys
from ctypes import POINTER, WINFUNCTYPE, c_void_p

from comtypes.automation import VARIANT, VT_EMPTY, VT_NULL

# InitDll takes nothing and returns P, the address of the driver reference.
InitDllFn = WINFUNCTYPE(POINTER(c_void_p))
# Slot 0: ReceiveData(VARIANT *result, object); the object comes LAST.
ReceiveDataFn = WINFUNCTYPE(None, POINTER(VARIANT), c_void_p)
# Slot 1: Configure(object).
ConfigureFn = WINFUNCTYPE(None, c_void_p)


class PdtDriver:
    def __init__(self, path="PDT.dll"):
        # WinDLL: stdcall on 32-bit (and the one convention on 64-bit). Keep
        # the library loaded for the program's life.
        self.library = ctypes.WinDLL(path)
        init_dll = InitDllFn(("InitDll", self.library))
        reference = init_dll()                  # P
        self.object = reference.contents.value  # O = *P

    def _slot(self, index, prototype):
        table = ctypes.cast(self.object, POINTER(c_void_p))[0]  # T = *O
        entry = ctypes.cast(table, POINTER(c_void_p))[index]    # T[index]
        return prototype(entry)

    def receive(self):
        """The records as [(barcode, quantity)]; None when the user cancelled
        or nothing was read. Raises when the driver gave Null: the reason is in
        the log file beside the host's executable (python.LOG here)."""
        result = VARIANT()  # VT_EMPTY
        self._slot(0, ReceiveDataFn)(ctypes.byref(result), self.object)
        if result.vt == VT_EMPTY:
            return None
        if result.vt == VT_NULL:
            raise RuntimeError("the reading failed; see the driver's .LOG file")
        # VT_ARRAY | VT_VARIANT of VT_ARRAY | VT_VARIANT pairs [BSTR, I4]:
        # comtypes gives a tuple of tuples.
        records = [(str(barcode), int(quantity)) for barcode, quantity in result.value]
        result.clear()
        return records

    def configure(self):
        self._slot(1, ConfigureFn)(self.object)


def main():
    driver = PdtDriver()
    if sys.argv[1:] == ["configure"]:
        driver.configure()
        return 0
    records = driver.receive()
    if records is None:
        print("no records (cancelled or nothing received)")
        return 0
    for barcode, quantity in records:
        print(f"{barcode}\t{quantity}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
