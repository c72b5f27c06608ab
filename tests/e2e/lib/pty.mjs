// Runs the quorlet binary with its standard error on a pseudo-terminal, as a user at a terminal
// would, through Python's pty module. Standard output goes either to a pipe of its own or to
// the same terminal.
import { spawn } from 'node:child_process';
import { QUORLET_BIN } from './binary.mjs';

// Reads the terminal until the child has closed it; the pipe in a thread of its own, so that
// neither fills up while the other is read.
const DRIVER = String.raw`
import fcntl, json, os, struct, subprocess, sys, termios, threading, base64
shared, columns, binary = sys.argv[1] == 'shared', int(sys.argv[2]), sys.argv[3]
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 24, columns, 0, 0))
child = subprocess.Popen([binary] + sys.argv[4:], stdin=subprocess.DEVNULL,
                         stdout=slave if shared else subprocess.PIPE, stderr=slave)
os.close(slave)
piped = []
reader = None
if not shared:
    reader = threading.Thread(target=lambda: piped.append(child.stdout.read()))
    reader.start()
terminal = b''
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    terminal += chunk
status = child.wait()
if reader:
    reader.join()
print(json.dumps({'status': status, 'terminal': base64.b64encode(terminal).decode(),
                  'stdout': base64.b64encode(piped[0] if piped else b'').decode()}))
`;

// Resolves to { status, terminal, stdout }: what the terminal showed (with its "\r\n" line ends
// turned back into "\n") and, unless `shared`, what went to standard output.
export function runOnTerminal({ args = [], cwd, shared = false, columns = 200, env = {} }) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', ['-c', DRIVER, shared ? 'shared' : 'apart', String(columns), QUORLET_BIN, ...args], {
      cwd,
      env: { PATH: process.env.PATH, TZ: process.env.TZ ?? 'UTC', ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const out = [];
    child.stdout.on('data', (d) => out.push(d));
    child.on('error', reject);
    child.on('close', (code) => {
      if (code !== 0) return reject(new Error(`pty driver ended with ${code}`));
      const result = JSON.parse(Buffer.concat(out).toString('utf8'));
      const text = (b64) => Buffer.from(b64, 'base64').toString('utf8');
      resolve({
        status: result.status,
        terminal: text(result.terminal).replaceAll('\r\n', '\n'),
        stdout: text(result.stdout),
      });
    });
  });
}
