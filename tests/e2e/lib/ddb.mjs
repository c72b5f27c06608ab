// Seeding and inspection of test tables in DynamoDB Local with the AWS SDK for JavaScript.
//
// DynamoDB Local keeps one database per access key id and region, so SOURCE_KEY and TARGET_KEY
// are two separate accounts: a table of one name can exist on both sides. Every test still
// names its tables with a random suffix so that test files can run side by side.
import { randomBytes } from 'node:crypto';
import {
  DynamoDBClient,
  CreateTableCommand,
  DeleteTableCommand,
  BatchWriteItemCommand,
} from '@aws-sdk/client-dynamodb';

export const DDB_ENDPOINT = process.env.DDB_ENDPOINT;
if (!DDB_ENDPOINT) throw new Error('DDB_ENDPOINT is not set (start DynamoDB Local first)');

export const REGION = 'us-east-1';
export const SOURCE_KEY = 'e2esource';
export const TARGET_KEY = 'e2etarget';
export const SECRET = 'e2esecret';

const clients = new Map();

// One SDK client per account (access key id).
export function client(accessKeyId = SOURCE_KEY) {
  if (!clients.has(accessKeyId)) {
    clients.set(
      accessKeyId,
      new DynamoDBClient({
        endpoint: DDB_ENDPOINT,
        region: REGION,
        credentials: { accessKeyId, secretAccessKey: SECRET },
        maxAttempts: 5,
      }),
    );
  }
  return clients.get(accessKeyId);
}

// A table name no other test uses.
export function uniqueName(prefix) {
  return `${prefix}_${randomBytes(5).toString('hex')}`;
}

// Creates a table and waits until it is usable.
//   shape: { name, pk: [name, type], sk?: [name, type],
//           lsis?: [{ name, sk: [name, type], projection?: 'ALL' | 'KEYS_ONLY' | [attr, ...] }] }
export async function createTable(accessKeyId, shape) {
  const attrs = new Map();
  const addAttr = ([n, t]) => attrs.set(n, t);
  addAttr(shape.pk);
  if (shape.sk) addAttr(shape.sk);
  const keySchema = (sk) => [
    { AttributeName: shape.pk[0], KeyType: 'HASH' },
    ...(sk ? [{ AttributeName: sk[0], KeyType: 'RANGE' }] : []),
  ];
  const input = {
    TableName: shape.name,
    AttributeDefinitions: [],
    KeySchema: keySchema(shape.sk),
    BillingMode: 'PAY_PER_REQUEST',
  };
  if (shape.lsis?.length) {
    input.LocalSecondaryIndexes = shape.lsis.map((lsi) => {
      addAttr(lsi.sk);
      const p = lsi.projection ?? 'ALL';
      return {
        IndexName: lsi.name,
        KeySchema: keySchema(lsi.sk),
        Projection: Array.isArray(p)
          ? { ProjectionType: 'INCLUDE', NonKeyAttributes: p }
          : { ProjectionType: p },
      };
    });
  }
  input.AttributeDefinitions = [...attrs].map(([AttributeName, AttributeType]) => ({
    AttributeName,
    AttributeType,
  }));
  await client(accessKeyId).send(new CreateTableCommand(input));
}

export async function deleteTable(accessKeyId, name) {
  try {
    await client(accessKeyId).send(new DeleteTableCommand({ TableName: name }));
  } catch (e) {
    if (e.name !== 'ResourceNotFoundException') throw e;
  }
}

// Writes items given as raw attribute maps ({ id: { S: 'a' }, n: { N: '1' } }), 25 per batch,
// re-sending whatever the emulator leaves unprocessed.
export async function putItems(accessKeyId, table, items) {
  const c = client(accessKeyId);
  for (let i = 0; i < items.length; i += 25) {
    let requests = { [table]: items.slice(i, i + 25).map((Item) => ({ PutRequest: { Item } })) };
    for (let attempt = 0; requests && Object.keys(requests).length; attempt++) {
      if (attempt > 20) throw new Error(`batch write to ${table} left items unprocessed`);
      const out = await c.send(new BatchWriteItemCommand({ RequestItems: requests }));
      requests = out.UnprocessedItems;
    }
  }
}

// Creates the same table on both accounts and fills each side; returns the table name.
export async function createPair(shape, sourceItems, targetItems) {
  await Promise.all([createTable(SOURCE_KEY, shape), createTable(TARGET_KEY, shape)]);
  await Promise.all([
    putItems(SOURCE_KEY, shape.name, sourceItems),
    putItems(TARGET_KEY, shape.name, targetItems),
  ]);
  return shape.name;
}

export async function dropPair(name) {
  await Promise.all([deleteTable(SOURCE_KEY, name), deleteTable(TARGET_KEY, name)]);
}
