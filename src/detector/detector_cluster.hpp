// Clustering: groups an evidence batch into signal clusters, items telling
// the same story (by URL or by similar text) in one cluster.
#pragma once

#include <vector>

#include "detector/detector_models.hpp"

namespace tidewire {

/// An item joins a cluster whose text is at least this similar.
inline constexpr double kClusterSimilarityThreshold = 0.32;

/// Groups a batch into clusters: news-search items first, then by publication
/// text; each item joins the first cluster (in creation order) that holds its
/// URL or whose cluster text is similar enough, or starts a new one. Items
/// with neither title nor excerpt are dropped.
std::vector<signalCluster> clusterItems(std::vector<evidenceItem> items);

}  // namespace tidewire
