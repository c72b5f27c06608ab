#pragma once

// The top of the checking engine: describes both tables, opens the report, validates the key
// schemas and, when they agree, runs the data check.

#include <memory>

#include "common/error.h"
#include "dynamo/client.h"

class Checker {
 public:
  Checker(std::shared_ptr<DynamoClient> source, std::shared_ptr<DynamoClient> target);

  // Fails only when the report cannot be opened; fatal failures inside the data check end the
  // process instead.
  Status Run();

 private:
  std::shared_ptr<DynamoClient> source_;
  std::shared_ptr<DynamoClient> target_;
};

std::unique_ptr<Checker> NewChecker(std::shared_ptr<DynamoClient> source,
                                    std::shared_ptr<DynamoClient> target);
