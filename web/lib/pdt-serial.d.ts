// Typings of pdt-serial.mjs: read a Zebex Z-2030 terminal over Web Serial
// with pdt's own exchange (WebAssembly).

/** The parts of a Web Serial `SerialPort` the download uses. */
export interface SerialPortLike {
  open(options: {
    baudRate: number;
    dataBits?: number;
    stopBits?: number;
    parity?: 'none' | 'even' | 'odd';
    flowControl?: 'none' | 'hardware';
  }): Promise<void>;
  close(): Promise<void>;
  readonly readable: ReadableStream<Uint8Array> | null;
  readonly writable: WritableStream<Uint8Array> | null;
}

/** The line and protocol settings; every one has pdt receive's default. */
export interface DownloadSettings {
  /** Default 9600. */
  baudRate?: number;
  /** 7 or 8 (Web Serial has no other); default 8. */
  dataBits?: 7 | 8;
  /**
   * Default 'none'. The INI's codes 0-2 are taken too. Mark and space
   * parity (3, 4) are refused with a RangeError before the port is opened:
   * Web Serial cannot set them.
   */
  parity?: 'none' | 'odd' | 'even' | 0 | 1 | 2;
  /** 1 or 2; default 1. */
  stopBits?: 1 | 2;
  /** The terminal's table (c_FormNum); default 0. */
  table?: number;
  /** The field holding the barcode (c_CodeFldNum); default 1. */
  barcodeField?: number;
  /** The field holding the quantity (c_CountFldNum); default 2. */
  quantityField?: number;
  /** Seconds of silence that end the download ('timed out'); 0: none. Default 60. */
  timeout?: number;
  /**
   * Start before the terminal is docked: the opening is repeated every
   * second until a terminal answers; true without limit, a number for at
   * most that many seconds ('no terminal'). Default false.
   */
  wait?: boolean | number;
}

/** One record as pdt shows it (the JSON of `pdt receive --format json`). */
export interface PdtRecord {
  /** The barcode's text (bytes that are not UTF-8 decoded as cp1251). */
  barcode: string;
  /** The terminal's exact bytes, in hex, where they are not UTF-8 text. */
  barcode_hex?: string;
  /** A 32-bit whole number, or the field's text when it is not one. */
  quantity: number | string;
  quantity_hex?: string;
}

/** How far the download has come; passed to onProgress when it changed. */
export interface DownloadProgress {
  /** A terminal has answered the opening. */
  answered: boolean;
  /** The terminal's file name, once its header came. */
  fileName: string | null;
  /** The records the header announced. */
  announced: number | null;
  /** Fields per record, from the header. */
  fields: number;
  /** Records received so far. */
  received: number;
  /** When the download gives up if nothing more arrives (performance.now() ms). */
  givesUpAt: number | null;
}

/**
 * The ending, as pdt names it: 'complete', 'empty table' (both resolve),
 * 'timed out', 'wrong answer', 'too many records', 'failure on this side',
 * 'device lost', 'interrupted', 'no terminal', 'no such table' (these reject).
 */
export type Ending =
  | 'complete' | 'empty table' | 'timed out' | 'wrong answer' | 'too many records'
  | 'failure on this side' | 'device lost' | 'interrupted' | 'no terminal' | 'no such table';

export interface DownloadResult {
  ending: Ending;
  /** Why it ended early, in pdt receive's words; empty when complete. */
  message: string;
  /** The system's reason for a lost device, and the like. */
  detail: string;
  /** Every record there is was received (also true for an empty table). */
  complete: boolean;
  /** A terminal answered the opening: 'timed out' without it never answered. */
  answered: boolean;
  fileName: string | null;
  announced: number | null;
  received: number;
  records: PdtRecord[];
  /** The records as `pdt receive --format json` writes them. */
  json: string;
  /** As `pdt receive --format csv`: ',' and CRLF, a formula-looking cell marked as text. */
  csv: string;
  /** As `--format csv-excel`: ';', a UTF-8 byte-order mark, CRLF. */
  csvExcel: string;
  /** Line errors the port reported and the download read past ('ParityError', ...). */
  lineErrors: string[];
  /** Records whose quantity is no 32-bit whole number (their `quantity` is the field's text). */
  badQuantities: number;
  /**
   * When some quantity was no whole number: the first other field (not the
   * barcode's) that held a whole number in every record, likely the quantity
   * field; else null.
   */
  suggestedQuantityField: number | null;
}

/** A download that did not end complete; `name` is the ending. */
export class PdtDownloadError extends Error {
  name: Exclude<Ending, 'complete' | 'empty table'>;
  ending: Exclude<Ending, 'complete' | 'empty table'>;
  detail: string;
  /** Everything received until then (records, CSV, JSON). */
  result: DownloadResult;
  records: PdtRecord[];
}

export interface DownloadOptions {
  /** Called when something changed: at once for the terminal's answer, the table's size and the end, else at most every 100 ms while records stream in. A throw ends the download (ESC sent, port closed) and rejects with it. */
  onProgress?: (progress: DownloadProgress) => void;
  /** Aborting ends the download as 'interrupted' (ESC sent, port closed). */
  signal?: AbortSignal;
}

/**
 * Downloads the terminal's table through `port`.
 *
 * The port must be closed: download opens it with the settings and closes
 * it at the end, however the download ends (the terminal is sent ESC first,
 * the reader and writer locks are released). Settings Web Serial cannot set
 * (mark or space parity, 5 or 6 data bits) are refused with a RangeError
 * naming the setting (its `setting` property) before the port is opened.
 *
 * Resolves when every record was received ('complete', 'empty table');
 * rejects with a PdtDownloadError otherwise, with the records so far.
 */
export function download(port: SerialPortLike, settings?: DownloadSettings,
                         options?: DownloadOptions): Promise<DownloadResult>;

/** Loads the WebAssembly module now rather than at the first download. */
export function ready(): Promise<unknown>;

export const defaultSettings: Readonly<Required<DownloadSettings>>;
