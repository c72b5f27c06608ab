#!/usr/bin/env bash
# Submits one sliced check: an array job of WORKERS workers, then the merge, which AWS Batch
# starts once every child of the array has succeeded. config.toml must already be at
# /mnt/quorlet/$RUN_ID/config.toml on the EFS file system, with worker_count = WORKERS.
#
#   RUN_ID=orders-2026-12-15 WORKERS=8 QUEUE=quorlet deploy/aws-batch/submit.sh
set -euo pipefail
: "${RUN_ID:?set RUN_ID}" "${WORKERS:?set WORKERS}" "${QUEUE:?set QUEUE}"

overrides="{\"environment\":[{\"name\":\"RUN_ID\",\"value\":\"${RUN_ID}\"}]}"

workers=$(aws batch submit-job \
  --job-name "quorlet-${RUN_ID}-workers" \
  --job-queue "$QUEUE" \
  --job-definition quorlet-worker \
  --array-properties "size=${WORKERS}" \
  --container-overrides "$overrides" \
  --query jobId --output text)

merge=$(aws batch submit-job \
  --job-name "quorlet-${RUN_ID}-merge" \
  --job-queue "$QUEUE" \
  --job-definition quorlet-merge \
  --depends-on "jobId=${workers}" \
  --container-overrides "$overrides" \
  --query jobId --output text)

echo "workers: ${workers} (array of ${WORKERS}), merge: ${merge}"
