// The stream-enabled table of the Streams reader's integration test, made and written with the
// AWS SDK for JavaScript, never with the project's own client.
//
//   node stream-table.mjs create --endpoint URL --key ACCESS_KEY_ID --table NAME
//     Creates the table with a NEW_AND_OLD_IMAGES stream; prints {"streamArn": "..."}.
//   node stream-table.mjs write --endpoint URL --key ACCESS_KEY_ID --table NAME
//     Inserts, modifies and removes items; prints the records the stream must show, in order:
//     [["INSERT", "a"], ...].
//
// DynamoDB Local binds a stream to the access key that made its table, and slows the writes of a
// key down with every stream-enabled table made under it: each test passes a fresh key.
import {
  CreateTableCommand,
  DeleteItemCommand,
  DescribeTableCommand,
  DynamoDBClient,
  PutItemCommand,
  UpdateItemCommand,
  waitUntilTableExists,
} from '@aws-sdk/client-dynamodb';

const [command, ...args] = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0 || !args[at + 1]) {
    console.error(`usage: stream-table.mjs create|write --endpoint URL --key ID --table NAME`);
    process.exit(2);
  }
  return args[at + 1];
};
const endpoint = option('--endpoint');
const key = option('--key');
const table = option('--table');

const client = new DynamoDBClient({
  endpoint,
  region: 'us-east-1',
  credentials: { accessKeyId: key, secretAccessKey: 'streamsecret' },
});

const S = (s) => ({ S: s });
const N = (n) => ({ N: String(n) });

if (command === 'create') {
  await client.send(
    new CreateTableCommand({
      TableName: table,
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
      BillingMode: 'PAY_PER_REQUEST',
      StreamSpecification: { StreamEnabled: true, StreamViewType: 'NEW_AND_OLD_IMAGES' },
    }),
  );
  await waitUntilTableExists({ client, maxWaitTime: 30 }, { TableName: table });
  const described = await client.send(new DescribeTableCommand({ TableName: table }));
  console.log(JSON.stringify({ streamArn: described.Table.LatestStreamArn }));
} else if (command === 'write') {
  const expected = [];
  const put = async (pk, v) => {
    await client.send(new PutItemCommand({ TableName: table, Item: { pk: S(pk), v: N(v) } }));
  };
  // Each write changes the item: DynamoDB Local makes no record for a write that changes nothing.
  for (let i = 0; i < 12; i += 1) {
    await put(`k${i}`, 0);
    expected.push(['INSERT', `k${i}`]);
  }
  for (let i = 0; i < 12; i += 3) {
    await client.send(
      new UpdateItemCommand({
        TableName: table,
        Key: { pk: S(`k${i}`) },
        UpdateExpression: 'SET v = :v',
        ExpressionAttributeValues: { ':v': N(i + 1) },
      }),
    );
    expected.push(['MODIFY', `k${i}`]);
  }
  await put('k1', 7);
  expected.push(['MODIFY', 'k1']);
  for (const pk of ['k2', 'k5']) {
    await client.send(new DeleteItemCommand({ TableName: table, Key: { pk: S(pk) } }));
    expected.push(['REMOVE', pk]);
  }
  // A delete of an item that is not there makes no record.
  await client.send(new DeleteItemCommand({ TableName: table, Key: { pk: S('absent') } }));
  await put('k2', 9);
  expected.push(['INSERT', 'k2']);
  console.log(JSON.stringify(expected));
} else {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
