#include "fake_dynamo.h"

#include <algorithm>

AttributeValue S(std::string text) {
  AttributeValue v;
  v.S = std::move(text);
  return v;
}

AttributeValue N(std::string text) {
  AttributeValue v;
  v.N = std::move(text);
  return v;
}

namespace {

std::string keyName(const std::vector<KeySchemaElement>& schema, const char* type) {
  for (const auto& e : schema) {
    if (e.KeyType == type) return e.AttributeName;
  }
  return "";
}

Error notFound() {
  return Error{
      "ResourceNotFoundException: Requested resource not found\n\tstatus code: 400, request id: "
      "fake-1"};
}

AttributeMap project(const AttributeMap& item, const FakeTable& table, const FakeIndex& index) {
  if (index.projected.empty() && !index.keysOnly) return item;
  std::vector<std::string> keep = {keyName(table.keySchema, "HASH"),
                                   keyName(table.keySchema, "RANGE"), index.sortKey};
  keep.insert(keep.end(), index.projected.begin(), index.projected.end());
  AttributeMap out;
  for (const auto& entry : item) {
    if (std::find(keep.begin(), keep.end(), entry.first) != keep.end()) out.push_back(entry);
  }
  return out;
}

}  // namespace

Result<TableDescription> FakeDynamo::DescribeTable(const std::string& tableName) {
  auto found = tables.find(tableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  TableDescription desc;
  desc.KeySchema = found->second.keySchema;
  desc.ItemCount = found->second.itemCount;
  for (const auto& index : found->second.indexes) {
    desc.LocalSecondaryIndexes.push_back(
        {index.name,
         {{keyName(found->second.keySchema, "HASH"), "HASH"}, {index.sortKey, "RANGE"}}});
  }
  return desc;
}

// Segment s of n holds every n-th item from s; an index holds the items that carry its sort key.
// A page that is full carries a LastEvaluatedKey even when nothing follows, as the service does,
// so the last page of a segment may be empty.
Result<ScanPage> FakeDynamo::Scan(const ScanRequest& request) {
  {
    std::lock_guard lock(mutex_);
    scans_.push_back(request);
  }
  if (auto err = scanError.find(request.TableName); err != scanError.end()) {
    return tl::unexpected(Error{err->second});
  }
  if (request.IndexName) {
    if (auto err = indexScanError.find(*request.IndexName); err != indexScanError.end()) {
      return tl::unexpected(Error{err->second});
    }
  }
  auto found = tables.find(request.TableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  const FakeTable& table = found->second;

  std::vector<AttributeMap> visible;
  for (std::size_t i = 0; i < table.items.size(); ++i) {
    if (request.Segment && static_cast<int64_t>(i) % *request.TotalSegments != *request.Segment) {
      continue;
    }
    const AttributeMap& item = table.items[i];
    if (request.IndexName) {
      auto index = std::find_if(table.indexes.begin(), table.indexes.end(),
                                [&](const FakeIndex& x) { return x.name == *request.IndexName; });
      if (index == table.indexes.end()) return tl::unexpected(notFound());
      if (!findAttribute(item, index->sortKey)) continue;
      visible.push_back(project(item, table, *index));
    } else {
      visible.push_back(item);
    }
  }

  std::size_t start = 0;
  if (request.ExclusiveStartKey) {
    start = std::stoul(*findAttribute(*request.ExclusiveStartKey, "pos")->N);
  }
  std::size_t limit = request.Limit ? static_cast<std::size_t>(*request.Limit) : visible.size();
  ScanPage page;
  std::size_t end = std::min(visible.size(), start + limit);
  page.Items.assign(visible.begin() + start, visible.begin() + end);
  if (end - start == limit) page.LastEvaluatedKey = AttributeMap{{"pos", N(std::to_string(end))}};
  return page;
}

Result<GetItemResponse> FakeDynamo::GetItem(const std::string& tableName, const AttributeMap& key) {
  {
    std::lock_guard lock(mutex_);
    gets_.push_back(key);
  }
  auto found = tables.find(tableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  const std::string pk = keyName(found->second.keySchema, "HASH");
  const AttributeValue* pkValue = findAttribute(key, pk);
  if (pkValue && pkValue->S && failGetForPk.count(*pkValue->S)) {
    return tl::unexpected(Error{
        "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
        "fake-2"});
  }
  GetItemResponse response;
  for (const auto& item : found->second.items) {
    bool match = std::all_of(key.begin(), key.end(), [&](const auto& entry) {
      const AttributeValue* v = findAttribute(item, entry.first);
      return v && *v == entry.second;
    });
    if (match) {
      response.Item = item;
      break;
    }
  }
  return response;
}

std::vector<ScanRequest> FakeDynamo::scans() const {
  std::lock_guard lock(mutex_);
  return scans_;
}

std::vector<AttributeMap> FakeDynamo::gets() const {
  std::lock_guard lock(mutex_);
  return gets_;
}
