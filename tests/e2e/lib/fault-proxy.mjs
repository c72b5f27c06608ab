// A small in-process HTTP proxy in front of DynamoDB Local that can answer chosen requests with
// an error or rewrite the upstream answer, to drive quorlet's failure paths.
//
//   const proxy = await startFaultProxy(DDB_ENDPOINT);
//   proxy.rule = (op, request) => ...;   // op: "Scan", "GetItem", ...; request: parsed body
//     return undefined to forward unchanged,
//     { status, type, message } to answer with a DynamoDB error of that type (request id "fault-1"),
//     { rewrite(answer) } to forward and change the parsed answer before it goes back.
//   proxy.calls: [{ op, request }] in arrival order; proxy.url; await proxy.close().
import http from 'node:http';

export const FAULT_REQUEST_ID = 'fault-1';

export async function startFaultProxy(upstream) {
  const target = new URL(upstream);
  const proxy = { rule: () => undefined, calls: [] };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const op = String(req.headers['x-amz-target'] ?? '').split('.').pop();
      let request;
      try {
        request = JSON.parse(body.toString('utf8') || '{}');
      } catch {
        request = {};
      }
      proxy.calls.push({ op, request });
      const action = proxy.rule(op, request);
      if (action && action.status) {
        const text = JSON.stringify({ __type: `com.amazonaws.dynamodb.v20120810#${action.type}`, message: action.message });
        res.writeHead(action.status, {
          'content-type': 'application/x-amz-json-1.0',
          'x-amzn-requestid': FAULT_REQUEST_ID,
          'content-length': Buffer.byteLength(text),
        });
        res.end(text);
        return;
      }
      const headers = { ...req.headers, host: target.host };
      const up = http.request(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers },
        (upRes) => {
          const parts = [];
          upRes.on('data', (c) => parts.push(c));
          upRes.on('end', () => {
            let out = Buffer.concat(parts);
            const outHeaders = { ...upRes.headers };
            if (action?.rewrite && upRes.statusCode === 200) {
              out = Buffer.from(JSON.stringify(action.rewrite(JSON.parse(out.toString('utf8')))));
              delete outHeaders['x-amz-crc32']; // the checksum no longer matches the new body
            }
            outHeaders['content-length'] = out.length;
            delete outHeaders['transfer-encoding'];
            res.writeHead(upRes.statusCode, outHeaders);
            res.end(out);
          });
        },
      );
      up.on('error', () => {
        res.writeHead(502);
        res.end();
      });
      up.end(body);
    });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.url = `http://127.0.0.1:${server.address().port}`;
  proxy.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return proxy;
}
