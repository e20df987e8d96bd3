// Uses the whole API of @zebex/pdt-serial as an integrator's TypeScript
// would; `tsc --noEmit --strict` must accept it, and the lines marked
// "@ts-expect-error" must stay errors (the typings refuse what the library
// refuses).
import {
  download, ready, defaultSettings, PdtDownloadError,
  type DownloadProgress, type DownloadResult, type DownloadSettings, type Ending,
  type PdtRecord, type SerialPortLike,
} from '@zebex/pdt-serial';

declare const chosen: SerialPort;  // a real Web Serial port (lib.dom has none in TS 4.8: below)

async function read(port: SerialPortLike): Promise<string> {
  const controller = new AbortController();
  const settings: DownloadSettings = { baudRate: 19200, dataBits: 7, parity: 'even', stopBits: 1,
                                       table: 2, barcodeField: 1, quantityField: 3, timeout: 30,
                                       wait: 10 };
  try {
    const result: DownloadResult = await download(port, settings, {
      onProgress: (p: DownloadProgress) => {
        const left: number | null = p.givesUpAt === null ? null : p.givesUpAt - performance.now();
        console.log(p.answered, p.fileName ?? '', p.announced ?? 0, p.received, p.fields, left);
      },
      signal: controller.signal,
    });
    const first: PdtRecord | undefined = result.records[0];
    const quantity: number | string | undefined = first?.quantity;
    const ending: Ending = result.ending;
    console.log(first?.barcode, first?.barcode_hex, quantity, ending, result.fileName,
                result.announced, result.received, result.lineErrors.length, result.json);
    const field: number | null = result.suggestedQuantityField;
    console.log(result.answered, result.badQuantities, field ?? 'none');
    return result.csvExcel + result.csv;
  } catch (error) {
    if (error instanceof PdtDownloadError) {
      const name: Ending = error.name;
      return `${name} ${error.detail} ${error.result.records.length} ${error.records.length}`;
    }
    throw error;
  }
}

await ready();
await read(chosen);
await download(chosen);
const baud: number = defaultSettings.baudRate;
console.log(baud);

// @ts-expect-error Web Serial has no mark parity
await download(chosen, { parity: 'mark' });
// @ts-expect-error nor 6 data bits
await download(chosen, { dataBits: 6 });
// @ts-expect-error a setting the library does not know
await download(chosen, { quantity: 3 });
// @ts-expect-error not a port
await download({ open: () => 1 });

// What lib.dom of TypeScript 4.8 lacks: the Web Serial port, as Chrome has it.
declare global {
  interface SerialPort {
    open(options: { baudRate: number; dataBits?: number; stopBits?: number;
                    parity?: 'none' | 'even' | 'odd'; flowControl?: 'none' | 'hardware' }): Promise<void>;
    close(): Promise<void>;
    readonly readable: ReadableStream<Uint8Array> | null;
    readonly writable: WritableStream<Uint8Array> | null;
  }
}
