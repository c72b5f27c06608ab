// Seeds the tables that the DynamoDB client's integration tests read.
//
//   node tests/tools/seed-client-fixtures.mjs --endpoint http://127.0.0.1:PORT
//
// Prints one JSON line describing what the tests cannot know in advance (see report() below).
// Safe to run again and from several processes at once: an existing table is kept and every item
// is put again. A marker item, put last, lets later runs against the same emulator end at once. Uses the access key id "quorletclient" in us-east-1; DynamoDB Local keeps one
// database per access key id and region, so only clients with that key id see these tables.
import {
  CreateTableCommand,
  DescribeTableCommand,
  DynamoDBClient,
  GetItemCommand,
  PutItemCommand,
  ResourceInUseException,
  waitUntilTableExists,
} from '@aws-sdk/client-dynamodb';

const args = process.argv.slice(2);
const endpoint = args[args.indexOf('--endpoint') + 1];
if (!args.includes('--endpoint') || !endpoint) {
  console.error('usage: seed-client-fixtures.mjs --endpoint URL');
  process.exit(2);
}

const client = new DynamoDBClient({
  endpoint,
  region: 'us-east-1',
  credentials: { accessKeyId: 'quorletclient', secretAccessKey: 'quorletclientsecret' },
});

const S = (s) => ({ S: s });
const N = (n) => ({ N: n });
const B = (bytes) => ({ B: Uint8Array.from(bytes) });

const tables = [
  {
    // Partition key only; enough items to page through with small limits and segments.
    def: {
      TableName: 'client_hash',
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
    },
    items: Array.from({ length: 25 }, (_, i) => ({
      pk: S(`item-${String(i).padStart(2, '0')}`),
      n: N(String(i)),
      tags: { SS: ['a', 'b'] },
    })),
  },
  {
    // Partition and sort key, two local secondary indexes created in non-alphabetical order.
    def: {
      TableName: 'client_range',
      KeySchema: [
        { AttributeName: 'pk', KeyType: 'HASH' },
        { AttributeName: 'sk', KeyType: 'RANGE' },
      ],
      AttributeDefinitions: [
        { AttributeName: 'pk', AttributeType: 'S' },
        { AttributeName: 'sk', AttributeType: 'N' },
        { AttributeName: 'zeta', AttributeType: 'S' },
        { AttributeName: 'alpha', AttributeType: 'N' },
      ],
      LocalSecondaryIndexes: [
        {
          IndexName: 'zeta_index',
          KeySchema: [
            { AttributeName: 'pk', KeyType: 'HASH' },
            { AttributeName: 'zeta', KeyType: 'RANGE' },
          ],
          Projection: { ProjectionType: 'ALL' },
        },
        {
          IndexName: 'alpha_index',
          KeySchema: [
            { AttributeName: 'pk', KeyType: 'HASH' },
            { AttributeName: 'alpha', KeyType: 'RANGE' },
          ],
          Projection: { ProjectionType: 'KEYS_ONLY' },
        },
      ],
    },
    // Six items, four of which carry the attribute of zeta_index.
    items: Array.from({ length: 6 }, (_, i) => ({
      pk: S(i < 3 ? 'p1' : 'p2'),
      sk: N(String(i)),
      alpha: N(String(100 - i)),
      ...(i < 4 ? { zeta: S(`z${i}`) } : {}),
    })),
  },
  {
    // Keys at the edges of the wire format: 38-digit numbers, raw bytes, and a number text that
    // DynamoDB Local normalises ("1.50" is stored as "1.5").
    def: {
      TableName: 'client_keys',
      KeySchema: [
        { AttributeName: 'pk', KeyType: 'HASH' },
        { AttributeName: 'sk', KeyType: 'RANGE' },
      ],
      AttributeDefinitions: [
        { AttributeName: 'pk', AttributeType: 'N' },
        { AttributeName: 'sk', AttributeType: 'B' },
      ],
    },
    items: [
      { pk: N('12345678901234567890123456789012345678'), sk: B([0, 1, 254, 255]), v: S('big') },
      { pk: N('-0.00000000000000000000000000000000000001'), sk: B([0x80]), v: S('tiny') },
      { pk: N('1.50'), sk: B([0x22, 0x5c, 0x0a]), v: S('normalised') },
    ],
  },
  {
    // Text keys beyond ASCII and with characters JSON must escape.
    def: {
      TableName: 'client_text',
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
    },
    items: [
      { pk: S('ünïcødé'), v: N('1') },
      { pk: S('日本語のキー'), v: N('2') },
      { pk: S('emoji 😀 key'), v: N('3') },
      { pk: S('quote " backslash \\ tab \t newline \n'), v: N('4') },
    ],
  },
  {
    // Attribute names a projection expression cannot hold as they are: a reserved word, a dot,
    // a blank, expression syntax.
    def: {
      TableName: 'client_names',
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
    },
    items: [
      { pk: S('odd'), size: N('3'), 'a.b': S('dot'), 'with blank': S('b'), '#p0': S('h'), other: S('o') },
    ],
  },
];

// Named after the fixture set's version, so that an emulator seeded by an earlier set is
// seeded again.
const marker = { TableName: 'client_seeded', Key: { pk: S('done-names') } };
try {
  const found = await client.send(new GetItemCommand(marker));
  if (found.Item) {
    await report();
    process.exit(0);
  }
} catch (e) {
  // Not seeded yet.
}

tables.push({
  def: {
    TableName: 'client_seeded',
    KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
    AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
  },
  items: [marker.Key],
});

for (const { def, items } of tables) {
  try {
    await client.send(
      new CreateTableCommand({
        ...def,
        ProvisionedThroughput: { ReadCapacityUnits: 100, WriteCapacityUnits: 100 },
      }),
    );
  } catch (e) {
    if (!(e instanceof ResourceInUseException)) throw e;
  }
  await waitUntilTableExists({ client, maxWaitTime: 60 }, { TableName: def.TableName });
  for (const item of items) {
    await client.send(new PutItemCommand({ TableName: def.TableName, Item: item }));
  }
}
await report();

// Prints, as one JSON line, the local secondary index names of client_range in the order this SDK
// reads them from DescribeTable: DynamoDB Local 1.25.1 does not keep their creation order.
async function report() {
  const described = await client.send(new DescribeTableCommand({ TableName: 'client_range' }));
  const names = described.Table.LocalSecondaryIndexes.map((index) => index.IndexName);
  console.log(JSON.stringify({ client_range_indexes: names }));
}
