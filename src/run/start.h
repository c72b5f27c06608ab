#pragma once

// Builds the source and target DynamoDB clients from the options and runs the check. Every
// failure inside ends the process.
void Start();
