{ PDT.dll from Delphi or Free Pascal (mode Delphi), 32-bit or 64-bit alike:
  build the host for the DLL's bitness (the 32-bit PDT.dll needs a 32-bit
  program).

  InitDll returns P, the address of the driver reference; O := P^ is the
  driver object; T := O^ is its table: T[0] ReceiveData, T[1] Configure.
  Both are stdcall and take the object as their LAST argument. Call them from
  the main (UI) thread: each shows a modal dialog. }
unit pdt_driver;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

uses
  Windows, SysUtils, Variants;

type
  { Slot 0: ReceiveData(var Result: OleVariant; Obj). An OleVariant passed by
    reference is exactly the VARIANT* the driver expects. }
  TPdtReceiveData = procedure(var Result: OleVariant; Obj: Pointer); stdcall;
  { Slot 1: Configure(Obj). }
  TPdtConfigure = procedure(Obj: Pointer); stdcall;
  TPdtInitDll = function: PPointer; stdcall;

  PPdtTable = ^TPdtTable;
  TPdtTable = record
    ReceiveData: TPdtReceiveData; { T[0] }
    Configure: TPdtConfigure;     { T[1] }
  end;

  TPdtRecord = record
    Barcode: WideString;
    Quantity: Integer;
  end;
  TPdtRecords = array of TPdtRecord;

  TPdtDriver = class
  private
    FLibrary: HMODULE;
    FObject: Pointer;
    function Table: PPdtTable;
  public
    { Loads the DLL (keep the instance for the program's life: load once). }
    constructor Create(const Path: string = 'PDT.dll');
    destructor Destroy; override;
    { True with the records after OK; False when the user cancelled or nothing
      was read (the variant came back untouched). Raises when the driver gave
      Null: the reason is in the log file beside the host's .exe. }
    function Receive(out Records: TPdtRecords): Boolean;
    procedure Configure;
  end;

implementation

constructor TPdtDriver.Create(const Path: string);
var
  InitDll: TPdtInitDll;
begin
  inherited Create;
  FLibrary := LoadLibrary(PChar(Path));
  if FLibrary = 0 then
    RaiseLastOSError; { error 193: the DLL's bitness is not this program's }
  @InitDll := GetProcAddress(FLibrary, 'InitDll');
  if not Assigned(InitDll) then
    raise Exception.Create('PDT.dll has no InitDll');
  FObject := InitDll()^; { O := P^ }
end;

destructor TPdtDriver.Destroy;
begin
  if FLibrary <> 0 then
    FreeLibrary(FLibrary); { the driver objects belong to the library }
  inherited;
end;

function TPdtDriver.Table: PPdtTable;
begin
  Result := PPdtTable(PPointer(FObject)^); { T := O^ }
end;

function TPdtDriver.Receive(out Records: TPdtRecords): Boolean;
var
  V, Pair: OleVariant;
  I: Integer;
begin
  Records := nil;
  V := Unassigned; { VT_EMPTY: stays so when nothing was read }
  Table^.ReceiveData(V, FObject);
  if VarIsEmpty(V) then
    Exit(False);
  if VarIsNull(V) then
    raise Exception.Create('the reading failed; see the driver''s .LOG file');
  { VT_ARRAY or VT_VARIANT (200Ch), bounds 0..n-1, each element [barcode, quantity] }
  SetLength(Records, VarArrayHighBound(V, 1) - VarArrayLowBound(V, 1) + 1);
  for I := 0 to High(Records) do
  begin
    Pair := V[VarArrayLowBound(V, 1) + I];
    Records[I].Barcode := Pair[0];  { VT_BSTR }
    Records[I].Quantity := Pair[1]; { VT_I4 }
  end;
  Result := True;
end;

procedure TPdtDriver.Configure;
begin
  Table^.Configure(FObject);
end;

end.
