// Creates the demo's two tables in DynamoDB Local and fills them: a few hundred orders with a
// sort key, a local secondary index and nested values, copied to the target with a handful of
// deliberate differences. Prints one line per difference it planted.
//
//   node tests/tools/demo-seed.mjs ENDPOINT SOURCE_TABLE TARGET_TABLE SOURCE_KEY TARGET_KEY
//
// Each side lives in its own DynamoDB Local account (access key id), as two real AWS accounts
// would be.
import {
  DynamoDBClient,
  CreateTableCommand,
  DeleteTableCommand,
  BatchWriteItemCommand,
} from '@aws-sdk/client-dynamodb';

const [endpoint, sourceTable, targetTable, sourceKey, targetKey] = process.argv.slice(2);
if (!targetKey) {
  console.error('usage: demo-seed.mjs ENDPOINT SOURCE_TABLE TARGET_TABLE SOURCE_KEY TARGET_KEY');
  process.exit(2);
}

const ORDERS = 300;
const STATUSES = ['new', 'paid', 'shipped', 'delivered'];
const CITIES = ['Lisbon', 'Oslo', 'Kyoto', 'Quito', 'Perth'];

function makeClient(accessKeyId) {
  return new DynamoDBClient({
    endpoint,
    region: 'us-east-1',
    credentials: { accessKeyId, secretAccessKey: 'demosecret' },
  });
}

async function createOrders(client, name) {
  try {
    await client.send(new DeleteTableCommand({ TableName: name }));
  } catch (e) {
    if (e.name !== 'ResourceNotFoundException') throw e;
  }
  await client.send(
    new CreateTableCommand({
      TableName: name,
      BillingMode: 'PAY_PER_REQUEST',
      AttributeDefinitions: [
        { AttributeName: 'customer', AttributeType: 'S' },
        { AttributeName: 'order_no', AttributeType: 'N' },
        { AttributeName: 'status', AttributeType: 'S' },
      ],
      KeySchema: [
        { AttributeName: 'customer', KeyType: 'HASH' },
        { AttributeName: 'order_no', KeyType: 'RANGE' },
      ],
      LocalSecondaryIndexes: [
        {
          IndexName: 'by_status',
          KeySchema: [
            { AttributeName: 'customer', KeyType: 'HASH' },
            { AttributeName: 'status', KeyType: 'RANGE' },
          ],
          Projection: { ProjectionType: 'ALL' },
        },
      ],
    }),
  );
}

async function putAll(client, name, items) {
  for (let i = 0; i < items.length; i += 25) {
    let pending = { [name]: items.slice(i, i + 25).map((Item) => ({ PutRequest: { Item } })) };
    while (pending && Object.keys(pending).length) {
      const out = await client.send(new BatchWriteItemCommand({ RequestItems: pending }));
      pending = out.UnprocessedItems;
    }
  }
}

function order(i) {
  const lines = [];
  for (let l = 0; l < 1 + (i % 3); l++) {
    lines.push({
      M: {
        sku: { S: `SKU-${(i * 7 + l) % 50}` },
        qty: { N: String(1 + ((i + l) % 4)) },
        price: { N: (5 + ((i * 13 + l) % 40) + 0.99).toFixed(2) },
      },
    });
  }
  return {
    customer: { S: `customer-${String(i % 60).padStart(3, '0')}` },
    order_no: { N: String(1000 + i) },
    status: { S: STATUSES[i % STATUSES.length] },
    total: { N: String(lines.length * 10 + (i % 10)) },
    paid: { BOOL: i % 4 !== 0 },
    lines: { L: lines },
    ship_to: { M: { city: { S: CITIES[i % CITIES.length] }, zip: { S: String(10000 + i * 37) } } },
    tags: { SS: i % 2 ? ['gift', 'express'] : ['standard'] },
    receipt: { B: Buffer.from(`receipt-${i}`) },
  };
}

const source = [];
for (let i = 0; i < ORDERS; i++) source.push(order(i));
const target = source.map((item) => structuredClone(item));
const at = (i) => target[i];
const keyText = (item) => `${item.customer.S}/${item.order_no.N}`;
const planted = [];

// The deliberate differences, each on its own order.
at(12).total = { N: String(Number(source[12].total.N) + 5) };
planted.push(`${keyText(source[12])}  total changed`);
at(45).ship_to.M.city = { S: 'Porto' };
planted.push(`${keyText(source[45])}  nested ship_to.city changed`);
at(77).status = { S: 'cancelled' };
planted.push(`${keyText(source[77])}  status changed (also seen through the index by_status)`);
at(120).discount = { N: '0.1' };
planted.push(`${keyText(source[120])}  extra attribute discount in the target`);
at(151).lines.L.reverse();
at(151).tags = { L: [...source[151].tags.SS].reverse().map((s) => ({ S: s })) };
planted.push(`${keyText(source[151])}  lines reordered, tags a list instead of a set (no difference)`);
target.splice(200, 1);
planted.push(`${keyText(source[200])}  missing in the target`);

const sourceClient = makeClient(sourceKey);
const targetClient = makeClient(targetKey);
await Promise.all([createOrders(sourceClient, sourceTable), createOrders(targetClient, targetTable)]);
await Promise.all([putAll(sourceClient, sourceTable, source), putAll(targetClient, targetTable, target)]);

console.log(`source table ${sourceTable}: ${source.length} orders; target table ${targetTable}: ${target.length} orders`);
console.log('planted in the target:');
for (const p of planted) console.log(`  ${p}`);
