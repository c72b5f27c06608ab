// Fills one table of DynamoDB Local, under two accounts (access key ids) alike, with the
// throughput benchmark's items: partition key pk = "item-%09d", about 1 KB each with numbers, a
// boolean, a nested map, a list of maps, a string set and a number set, padded to the size.
//
//   node bench/seed-dynamodb-local.mjs ENDPOINT TABLE SOURCE_KEY TARGET_KEY ITEMS [ITEM_BYTES]
//
// Uses the AWS SDK for JavaScript v3 that scripts/setup installs into tests/node_modules.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tests/package.json', import.meta.url));
const {
  DynamoDBClient,
  CreateTableCommand,
  DeleteTableCommand,
  BatchWriteItemCommand,
  waitUntilTableExists,
} = require('@aws-sdk/client-dynamodb');

const [endpoint, table, sourceKey, targetKey, itemsText, bytesText = '1024'] = process.argv.slice(2);
if (!itemsText) {
  console.error('usage: seed-dynamodb-local.mjs ENDPOINT TABLE SOURCE_KEY TARGET_KEY ITEMS [ITEM_BYTES]');
  process.exit(2);
}
const count = Number(itemsText);
const itemBytes = Number(bytesText);
const WRITERS = 16; // BatchWriteItem calls in flight per account

const CITIES = ['Lisbon', 'Oslo', 'Kyoto', 'Quito', 'Perth', 'Accra', 'Lima', 'Tallinn'];
const EVENTS = ['created', 'paid', 'packed', 'shipped', 'returned', 'reviewed'];
const TAGS = ['red', 'green', 'blue', 'gift', 'sale', 'bulk', 'fragile', 'eco', 'new', 'vip'];

// A small deterministic hash, so that neighbouring items do not look alike.
function mix(i) {
  let x = (i + 0x9e3779b9) >>> 0;
  x = Math.imul(x ^ (x >>> 16), 0x85ebca6b) >>> 0;
  x = Math.imul(x ^ (x >>> 13), 0xc2b2ae35) >>> 0;
  return (x ^ (x >>> 16)) >>> 0;
}

function item(i) {
  const h = mix(i);
  const t = h % TAGS.length;
  const out = {
    pk: { S: `item-${String(i).padStart(9, '0')}` },
    n: { N: String(i * 10) },
    price: { N: `${h % 1000}.${String((h >>> 10) % 100).padStart(2, '0')}` },
    active: { BOOL: (h >>> 20) % 4 !== 0 },
    title: { S: `Synthetic item ${i} of the benchmark table` },
    address: {
      M: {
        street: { S: `${1 + (h % 300)} Long Road` },
        city: { S: CITIES[(h >>> 8) % CITIES.length] },
        zip: { N: String(10000 + ((h >>> 12) % 90000)) },
        geo: { M: { lat: { N: `${(h >>> 24) % 90}.${h % 10000}` }, lon: { N: `-${(h >>> 3) % 180}.5` } } },
      },
    },
    events: {
      L: [0, 1, 2, 3].map((e) => ({
        M: {
          at: { N: String(1700000000 + i * 60 + e * 7) },
          what: { S: EVENTS[(h + e) % EVENTS.length] },
          ok: { BOOL: ((h >>> e) & 1) === 1 },
        },
      })),
    },
    tags: { SS: [TAGS[t], TAGS[(t + 3) % TAGS.length], TAGS[(t + 7) % TAGS.length]] },
    scores: { NS: [String(h % 97), `${(h >>> 7) % 89}.5`, `-${1 + ((h >>> 14) % 83)}`] },
  };
  const frame = ',"pad":{"S":""}'.length;
  const size = JSON.stringify(out).length;
  if (itemBytes > size + frame) out.pad = { S: 'x'.repeat(itemBytes - size - frame) };
  return out;
}

function client(accessKeyId) {
  return new DynamoDBClient({
    endpoint,
    region: 'us-east-1',
    credentials: { accessKeyId, secretAccessKey: 'bench' },
    maxAttempts: 10,
  });
}

async function createTable(ddb) {
  try {
    await ddb.send(new DeleteTableCommand({ TableName: table }));
  } catch (e) {
    if (e.name !== 'ResourceNotFoundException') throw e;
  }
  await ddb.send(
    new CreateTableCommand({
      TableName: table,
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      BillingMode: 'PAY_PER_REQUEST',
    }),
  );
  await waitUntilTableExists({ client: ddb, maxWaitTime: 60 }, { TableName: table });
}

async function fill(ddb) {
  let next = 0;
  async function writer() {
    for (;;) {
      const start = next;
      if (start >= count) return;
      next = Math.min(count, start + 25);
      const puts = [];
      for (let i = start; i < next; i++) puts.push({ PutRequest: { Item: item(i) } });
      let pending = { [table]: puts };
      while (pending && Object.keys(pending).length) {
        const out = await ddb.send(new BatchWriteItemCommand({ RequestItems: pending }));
        pending = out.UnprocessedItems;
      }
    }
  }
  await Promise.all(Array.from({ length: WRITERS }, writer));
}

const started = Date.now();
await Promise.all(
  [sourceKey, targetKey].map(async (key) => {
    const ddb = client(key);
    await createTable(ddb);
    await fill(ddb);
  }),
);
console.log(
  `seeded ${table} with ${count} items of about ${itemBytes} bytes under ${sourceKey} and ` +
    `${targetKey} in ${((Date.now() - started) / 1000).toFixed(1)} s`,
);
