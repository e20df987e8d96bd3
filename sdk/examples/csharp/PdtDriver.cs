// PDT.dll from C# (.NET Framework or .NET on Windows), through P/Invoke.
//
// Build for the DLL's bitness: the 32-bit PDT.dll needs an x86 process
// (<PlatformTarget>x86</PlatformTarget>, or csc/mcs -platform:x86). An AnyCPU
// program runs 64-bit on 64-bit Windows, and LoadLibrary then fails with
// ERROR_BAD_EXE_FORMAT (193), which .NET reports as BadImageFormatException
// when the DLL is bound through [DllImport("PDT.dll")]. Use the 64-bit PDT.dll
// with an x64 or AnyCPU process.
//
//   mcs -platform:x86 -out:PdtDriver.exe PdtDriver.cs       (Mono)
//   csc /platform:x86 /out:PdtDriver.exe PdtDriver.cs       (.NET Framework)
//
// Call from the UI thread ([STAThread] below): each call shows a modal dialog.
using System;
using System.ComponentModel;
using System.Runtime.InteropServices;

public static class PdtDriver
{
    [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Unicode)]
    static extern IntPtr LoadLibraryW(string fileName);

    [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Ansi, ExactSpelling = true)]
    static extern IntPtr GetProcAddress(IntPtr module, string procName);

    // InitDll: no arguments; returns P, the address of the driver reference.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    delegate IntPtr InitDllFn();

    // Slot 0: ReceiveData(VARIANT* result, object). The object comes LAST.
    // "ref object" is marshalled as a VARIANT* in and out: the driver may
    // leave it as passed (null in, null out), set it to DBNull.Value (VT_NULL)
    // or to object[] of object[] { string barcode, int quantity }.
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    delegate void ReceiveDataFn([MarshalAs(UnmanagedType.Struct)] ref object result, IntPtr driver);

    // Slot 1: Configure(object).
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    delegate void ConfigureFn(IntPtr driver);

    static IntPtr library;
    static IntPtr driverObject;

    // Loads PDT.dll once (keep it loaded) and makes a driver object.
    public static void Load(string path)
    {
        library = LoadLibraryW(path);
        if (library == IntPtr.Zero)
        {
            int error = Marshal.GetLastWin32Error();
            if (error == 193) // ERROR_BAD_EXE_FORMAT: the DLL's bitness is not this process's
                throw new BadImageFormatException(
                    (Environment.Is64BitProcess ? "a 64-bit" : "a 32-bit") +
                    " process cannot load this PDT.dll; build for the DLL's platform (x86 for the 32-bit DLL)");
            throw new Win32Exception(error);
        }
        IntPtr entry = GetProcAddress(library, "InitDll");
        if (entry == IntPtr.Zero) throw new EntryPointNotFoundException("InitDll");
        var initDll = (InitDllFn)Marshal.GetDelegateForFunctionPointer(entry, typeof(InitDllFn));
        IntPtr reference = initDll();                  // P
        driverObject = Marshal.ReadIntPtr(reference); // O = *P
    }

    static T Slot<T>(int index) where T : class
    {
        IntPtr table = Marshal.ReadIntPtr(driverObject);                  // T = *O
        IntPtr entry = Marshal.ReadIntPtr(table, index * IntPtr.Size);    // T[index]
        return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
    }

    // Records as pairs; null when the user cancelled or nothing was read.
    // Throws when the driver answered Null (the reason is in its log file).
    public static Tuple<string, int>[] Receive()
    {
        object result = null; // VT_EMPTY in
        Slot<ReceiveDataFn>(0)(ref result, driverObject);
        if (result == null) return null;  // untouched
        if (result is DBNull) throw new InvalidOperationException("the reading failed; see the driver's .LOG file");
        var rows = (object[])result;
        var records = new Tuple<string, int>[rows.Length];
        for (int i = 0; i < rows.Length; ++i)
        {
            var pair = (object[])rows[i];
            records[i] = Tuple.Create((string)pair[0], (int)pair[1]);
        }
        return records;
    }

    public static void Configure()
    {
        Slot<ConfigureFn>(1)(driverObject);
    }

    [STAThread]
    public static int Main(string[] args)
    {
        Load("PDT.dll");
        if (args.Length > 0 && args[0] == "configure")
        {
            Configure();
            return 0;
        }
        var records = Receive();
        if (records == null)
        {
            Console.WriteLine("no records (cancelled or nothing received)");
            return 0;
        }
        foreach (var record in records) Console.WriteLine(record.Item1 + "\t" + record.Item2);
        return 0;
    }
}
